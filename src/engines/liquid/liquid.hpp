// Our Liquid template engine: public entry point.
//
// Templates are parsed and rendered in one call; nothing is cached between
// calls. Data flow: lexer -> parser (AST) -> renderer. The render context is a
// JSON object whose keys are the template's top-level variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engines/liquid/limits.hpp"
#include "tessil/result.hpp"

namespace tessil::liquid {

struct Error {
  // Human-readable text, including the line number where it applies
  // (e.g. "Liquid syntax error (line 3): Unknown tag 'foo'").
  std::string message;
  // The same position as data: the line (from 1; 0 for a context that
  // cannot be rendered), the column in characters (from 1; 0 when unknown,
  // which is all but unterminated tags) and the name the caller gave the
  // template.
  int line = 0;
  int column = 0;
  std::string name;
};

// Parses `source` and renders it with `context` (a JSON object; null counts
// as an empty one).
//
// Limits (see limits.hpp), each a Liquid error when exceeded, so that a
// hostile template fails cleanly instead of exhausting the process:
//   - block tags nested more than 100 deep;
//   - more than 10,000,000 loop iterations in one render (all loops together);
//   - more than 1 GiB of work in one render: text and items read by filters
//     and comparisons, filter results, assigned copies and output;
//   - rendered output, or any string built while rendering, over 64 MiB;
//   - an array built by a filter or a materialised range over 1,000,000
//     elements;
//   - a context nested more than 256 levels deep, or holding an unsigned
//     integer above the signed 64-bit range;
//   - integer arithmetic overflowing signed 64 bits.
// `include` and `render` are errors when rendered: there is no file system.
// `name` only labels errors.
Result<std::string, Error> render(std::string_view source, const nlohmann::ordered_json& context,
                                  std::string_view name = {}, const Limits& limits = {});

}  // namespace tessil::liquid
