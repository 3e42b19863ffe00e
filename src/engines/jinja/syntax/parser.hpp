// Parser of the Jinja engine (internal): tokens -> syntax tree.
//
// Recursive descent with Jinja2's operator precedence. Filter and test names
// are resolved here, so an unknown one is a syntax error as in Jinja2.
// Nesting deeper than limits::kMaxParseDepth is refused.
#pragma once

#include <vector>

#include "engines/jinja/syntax/lexer.hpp"
#include "engines/jinja/syntax/template.hpp"

namespace tessil::jinja {

// Fills `tmpl.root`, its constants and symbols. Throws RenderError.
void parse_tokens(const TokenList& tokens, Template& tmpl);

}  // namespace tessil::jinja
