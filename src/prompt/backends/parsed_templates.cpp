// Parsed Jinja templates by text: built-in ones kept for the process, callers' ones in a small locked cache.
#include "prompt/backends/parsed_templates.hpp"

#include <algorithm>
#include <mutex>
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

// Callers' templates, most recently used first. Lookups compare sizes before
// texts, so a miss costs a few integer compares, and a hit one comparison of
// the text (well under a microsecond for a typical template), which happens
// under the lock: cheaper than handing the entry out and taking the lock a
// second time to mark it used.
class CallerTemplates {
 public:
  ParsedTemplate find(std::string_view source) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->text.size() != source.size() || it->text != source) continue;
      std::rotate(entries_.begin(), it, it + 1);
      return entries_.front().parsed;
    }
    return nullptr;
  }

  void add(std::string_view source, ParsedTemplate parsed) {
    if (source.size() > kCachedTemplateBytes) return;
    std::lock_guard lock(mutex_);
    // Another thread may have parsed the same text meanwhile.
    for (const Entry& entry : entries_)
      if (entry.text == source) return;
    entries_.insert(entries_.begin(), Entry{std::string(source), std::move(parsed)});
    bytes_ += source.size();
    while (entries_.size() > kCachedTemplates || bytes_ > kCachedTotalBytes) {
      bytes_ -= entries_.back().text.size();
      entries_.pop_back();
    }
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    std::string text;
    ParsedTemplate parsed;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
};

CallerTemplates& caller_templates() {
  static CallerTemplates cache;
  return cache;
}

}  // namespace

Result<ParsedTemplate, TessilError> parsed_jinja_template(std::string_view source) {
  if (const ParsedTemplate* builtin = find_builtin(source)) return *builtin;
  if (ParsedTemplate cached = caller_templates().find(source)) return cached;
  auto parsed = jinja::parse(source, kTemplateName);
  if (!parsed) {
    jinja::Error& e = parsed.error();
    return unexpected(TessilError::jinja(std::move(e.message), {e.line, e.column, std::move(e.name)}));
  }
  caller_templates().add(source, *parsed);
  return std::move(*parsed);
}

void clear_parsed_template_cache() { caller_templates().clear(); }

bool parsed_template_cached(std::string_view source) {
  return find_builtin(source) == nullptr && caller_templates().find(source) != nullptr;
}

}  // namespace tessil::prompt
