// Parsed Jinja templates by text: built-in ones kept for the process, callers' ones in the engine's cache.
#include "prompt/backends/parsed_templates.hpp"

#include <string>
#include <utility>
#include <vector>

#include "engines/jinja/jinja.hpp"
#include "prompt/formats/embedded_templates.hpp"

namespace tessil::prompt {

namespace {

constexpr std::string_view kTemplateName = "chat_template.jinja";

struct BuiltinParse {
  std::string_view text;
  ParsedTemplate parsed;
};

// The cached parse of `source` when it is one of the built-in texts.
const ParsedTemplate* find_builtin(std::string_view source) {
  static const std::vector<BuiltinParse> builtins = [] {
    std::vector<BuiltinParse> out;
    for (const EmbeddedFile& file : embedded_files()) {
      if (!file.name.ends_with(".jinja")) continue;
      auto parsed = jinja::parse(file.text, kTemplateName);
      if (parsed) out.push_back({file.text, std::move(*parsed)});
    }
    return out;
  }();
  for (const BuiltinParse& builtin : builtins)
    if (builtin.text.size() == source.size() && builtin.text == source) return &builtin.parsed;
  return nullptr;
}

}  // namespace

Result<ParsedTemplate, TessilError> parsed_jinja_template(std::string_view source) {
  if (const ParsedTemplate* builtin = find_builtin(source)) return *builtin;
  auto parsed = jinja::parse_kept(source, kTemplateName, jinja::Environment::quorin());
  if (!parsed) {
    jinja::Error& e = parsed.error();
    return unexpected(TessilError::jinja(std::move(e.message), {e.line, e.column, std::move(e.name)}));
  }
  return std::move(*parsed);
}

void clear_parsed_template_cache() { jinja::clear_kept_templates(); }

bool parsed_template_cached(std::string_view source) {
  return find_builtin(source) == nullptr && jinja::template_kept(source, kTemplateName, jinja::Environment::quorin());
}

}  // namespace tessil::prompt
