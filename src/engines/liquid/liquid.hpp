// Our Liquid template engine: public entry point.
//
// Templates are parsed and rendered in one call; nothing is cached between
// calls. Data flow: lexer -> parser (AST) -> renderer. The render context is a
// JSON object whose keys are the template's top-level variables.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessil/result.hpp"

namespace tessil::liquid {

struct Error {
  // Human-readable text, including the line number where it applies
  // (e.g. "Liquid syntax error (line 3): Unknown tag 'foo'").
  std::string message;
};

// Parses `source` and renders it with `context` (a JSON object).
Result<std::string, Error> render(std::string_view source, const nlohmann::ordered_json& context);

}  // namespace tessil::liquid
