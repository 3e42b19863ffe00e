// Our Jinja template engine: public entry point.
//
// Configured as the library's prompt templates need it: trim_blocks and
// lstrip_blocks on, keep_trailing_newline off, no auto-escaping, lenient
// undefined values, loop controls (break / continue), and the library's own
// `tojson` filter (compact JSON with Python-style spacing). Data flow:
// lexer -> parser (AST) -> interpreter; see lexer.hpp, parser.hpp,
// renderer.hpp. Templates written for Python Jinja2 render as Jinja2 renders
// them, with these deliberate differences:
//   - printing none gives "none", printing a boolean "true" / "false"
//     (Jinja2: None, True, False); inside lists and maps, with `~`, `string`
//     and `join`, values convert exactly as in Jinja2;
//   - Python methods are limited to the common string methods (split,
//     rsplit, strip, lstrip, rstrip, startswith, endswith, upper, lower,
//     title, capitalize, replace, find, rfind, count, join, format without
//     format specs, splitlines, is...), the map methods items, keys,
//     values, get, and loop.cycle / loop.changed; lists and maps cannot be
//     modified (no append / update: build new ones with `+` or namespace);
//   - integers are 64-bit: arithmetic that overflows fails instead of
//     growing; `%` string formatting is not supported;
//   - the `escape` result is only protected against escaping twice; it does
//     not make later concatenations escape their other operand;
//   - no template inheritance, include or import (a `block` renders in
//     place); unknown tags are errors;
//   - case mapping (upper, lower, title...) covers Latin, Greek and Cyrillic.
//
// Limits that keep hostile templates from crashing or hanging the process
// (all fail the render with an error): 200 levels of tag / expression
// nesting in the source; 1000 levels of nested evaluation while rendering
// (macro recursion counts here), and never more than the thread's stack
// allows; `range` of at most 100,000 items; lists and maps nested at most 512
// levels deep; 32 MiB of output or of any one string; 1,000,000 loop
// iterations per render, the characters of one string taken one by one
// included; 1 GiB of work per render, counting the bytes copied into new
// strings and lists and the size of every string, list or map that a
// filter, test, method, comparison, index or slice reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engines/jinja/environment.hpp"
#include "tessil/result.hpp"

namespace tessil::jinja {

struct Error {
  // Human-readable text in the manner of Jinja2, with the line where it
  // applies (e.g. "unexpected end of template (line 4)"). A failure raised
  // by the template with raise_exception(message) carries exactly that
  // message.
  std::string message;
};

// A parsed template; immutable, so one may be rendered from several threads.
class Template;

// Parses `source`. Fast enough to run on every call (no regular
// expressions, one pass). `name` is kept with the template.
Result<std::shared_ptr<const Template>, Error> parse(std::string_view source,
                                                     std::string_view name = "chat_template.jinja");

// The same in another environment (environment.hpp); the template keeps it
// for its renders. parse() above uses Environment::quorin().
Result<std::shared_ptr<const Template>, Error> parse(std::string_view source, std::string_view name,
                                                     const Environment& environment);

// Renders a parsed template with `context` (a JSON object whose keys are the
// template's top-level variables; anything else counts as empty). Renders
// share nothing: one template may be rendered from several threads at once.
Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context);

// The same with variables built as values (bindings.hpp): a variable bound
// there hides a key of the same name in `context`. `bindings` must outlive
// the call; it fails first with any error met while building them.
class Bindings;
Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const Bindings& bindings);

}  // namespace tessil::jinja
