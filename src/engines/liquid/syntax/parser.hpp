// Parses a template into its syntax tree. Unknown tags and filters, bad
// markup and unclosed blocks are syntax errors with the line they occur on.
#pragma once

#include <string_view>

#include "engines/liquid/syntax/ast.hpp"
#include "engines/liquid/syntax/lexer.hpp"
#include "tessil/result.hpp"

namespace tessil::liquid {

Result<Block, SyntaxError> parse_template(std::string_view source);

}  // namespace tessil::liquid
