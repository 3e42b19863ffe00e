// Our Jinja template engine: public entry point.
//
// Configured as the library's prompt templates need it: trim_blocks and
// lstrip_blocks on, keep_trailing_newline off, no auto-escaping, lenient
// undefined values, loop controls (break / continue), and the library's own
// `tojson` filter (compact JSON with Python-style spacing). Data flow:
// lexer -> parser (AST) -> interpreter; see syntax/lexer.hpp, syntax/parser.hpp,
// runtime/renderer.hpp. Templates written for Python Jinja2 render as Jinja2 renders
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
// (all fail the render with an error; `Limits` below sets those of a
// render, defaults given here): 64 MiB of memory; 200 levels of tag / expression
// nesting in the source; 1000 levels of nested evaluation while rendering
// (macro recursion counts here), and never more than the thread's stack
// allows; `range` of at most 100,000 items; lists and maps nested at most 512
// levels deep; 32 MiB of output or of any one string; 1,000,000 loop
// iterations per render, the characters of one string taken one by one
// included; 1 GiB of work per render, counting the bytes copied into new
// strings and lists and the size of every string, list or map that a
// filter, test, method, comparison, index or slice reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessil/result.hpp"

namespace tessil::jinja {

struct Error {
  // Human-readable text in the manner of Jinja2, with the line where it
  // applies (e.g. "unexpected end of template (line 4)"). A failure raised
  // by the template with raise_exception(message) carries exactly that
  // message.
  std::string message;
  // The same position as data: the line (from 1; 0 when none applies), the
  // column in characters (from 1; 0 when unknown: the parser knows it for
  // most syntax errors, the interpreter only knows lines) and the name of
  // the template.
  int line = 0;
  int column = 0;
  std::string name;
};

// What one render may use. Every limit fails the render with an error that
// names it; the defaults sit far above what real chat templates need.
// Servers rendering templates they did not write may lower them; fuzzers
// lower them so that an input hitting one costs little.
struct Limits {
  // Live bytes of the strings, lists and maps the render builds (its
  // context not included) plus its output.
  std::size_t max_memory_bytes = std::size_t{64} << 20;
  // Size of the rendered text and of any single string value.
  std::size_t max_output_bytes = std::size_t{32} << 20;
  // Statements and expressions evaluated.
  std::uint64_t max_steps = 100000000;
  // Iterations of all `for` loops together (and characters of strings
  // taken one by one).
  std::uint64_t max_loop_iterations = 1000000;
  // Nested evaluation: statements, expressions and macro calls together.
  int max_depth = 1000;
  // Items one `range` may produce.
  std::int64_t max_range_items = 100000;
  // Bytes copied into new values plus the size of every value an operation
  // reads.
  std::uint64_t max_work_bytes = std::uint64_t{1} << 30;
};

// A parsed template; immutable, so one may be rendered from several threads.
class Template;

// Parses `source`. Fast enough to run on every call (no regular
// expressions, one pass). `name` is kept with the template.
Result<std::shared_ptr<const Template>, Error> parse(std::string_view source,
                                                     std::string_view name = "chat_template.jinja");

// Renders a parsed template with `context` (a JSON object whose keys are the
// template's top-level variables; anything else counts as empty). Renders
// share nothing: one template may be rendered from several threads at once.
Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const Limits& limits = {});

// The same with variables built as values (bindings.hpp): a variable bound
// there hides a key of the same name in `context`. `bindings` must outlive
// the call; it fails first with any error met while building them.
class Bindings;
Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const Bindings& bindings, const Limits& limits = {});

}  // namespace tessil::jinja
