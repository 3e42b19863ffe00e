// Our Jinja template engine: public entry point.
//
// Configured as the library's prompt templates need it: trim_blocks and
// lstrip_blocks on, keep_trailing_newline off, no auto-escaping, lenient
// undefined values, and the library's own `tojson` filter (compact JSON with
// Python-style spacing). Data flow: lexer -> parser (AST) -> interpreter.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessil/result.hpp"

namespace tessil::jinja {

struct Error {
  // Human-readable text in the manner of Jinja2, with the line where it
  // applies (e.g. "unexpected end of template (line 4)").
  std::string message;
};

// A parsed template; immutable, so one may be rendered from several threads.
class Template;

// Parses `source`; `name` is used in error messages.
Result<std::shared_ptr<const Template>, Error> parse(std::string_view source,
                                                     std::string_view name = "chat_template.jinja");

// Renders a parsed template with `context` (a JSON object whose keys are the
// template's top-level variables).
Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context);

}  // namespace tessil::jinja
