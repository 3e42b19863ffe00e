// Public entry points: parse and render, turning internal errors into values.
#include "engines/jinja/jinja.hpp"

#include <exception>
#include <new>

#include "engines/jinja/bindings.hpp"
#include "engines/jinja/error.hpp"
#include "engines/jinja/lexer.hpp"
#include "engines/jinja/parser.hpp"
#include "engines/jinja/renderer.hpp"
#include "engines/jinja/template.hpp"

namespace tessil::jinja {
namespace {

Error to_error(const RenderError& e) {
  if (e.line <= 0) return Error{e.message};
  return Error{e.message + " (line " + std::to_string(e.line) + ")"};
}

// Jinja2 turns "\r\n" and "\r" into "\n" and, without keep_trailing_newline,
// drops one final newline.
std::string normalise_source(std::string_view source) {
  if (source.find('\r') == std::string_view::npos) {
    std::string out(source);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    } else {
      out.push_back(source[i]);
    }
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

Result<std::shared_ptr<const Template>, Error> parse(std::string_view source, std::string_view name) {
  return parse(source, name, Environment::quorin());
}

Result<std::shared_ptr<const Template>, Error> parse(std::string_view source, std::string_view name,
                                                     const Environment& environment) {
  try {
    auto tmpl = std::make_shared<Template>();
    tmpl->name = std::string(name);
    // Set before parsing: the parser reads the settings (block tags).
    tmpl->environment = environment;
    tmpl->source = normalise_source(source);
    // Tokens and the tree point into tmpl->source, which never moves again.
    const TokenList tokens = lex(tmpl->source);
    parse_tokens(tokens, *tmpl);
    return std::shared_ptr<const Template>(std::move(tmpl));
  } catch (const RenderError& e) {
    return unexpected(to_error(e));
  } catch (const std::bad_alloc&) {
    return unexpected(Error{"out of memory while parsing the template"});
  } catch (const std::exception& e) {
    // A broken invariant inside the engine; reported, never propagated.
    return unexpected(Error{std::string("internal error while parsing the template: ") + e.what()});
  }
}

namespace {

Result<std::string, Error> render_with(const Template& tmpl, const nlohmann::ordered_json& context,
                                       const Bindings* bindings) {
  try {
    Renderer renderer(tmpl, context, bindings);
    return renderer.run();
  } catch (const RenderError& e) {
    return unexpected(to_error(e));
  } catch (const std::bad_alloc&) {
    return unexpected(Error{"out of memory while rendering the template"});
  } catch (const std::exception& e) {
    // A broken invariant inside the engine; reported, never propagated.
    return unexpected(Error{std::string("internal error while rendering the template: ") + e.what()});
  }
}

}  // namespace

Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context) {
  return render_with(tmpl, context, nullptr);
}

Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const Bindings& bindings) {
  if (bindings.error()) return unexpected(Error{*bindings.error()});
  return render_with(tmpl, context, &bindings);
}

}  // namespace tessil::jinja
