// Tokens of the markup inside tags and outputs (`x.y | f: 1, k: 'v'`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessil/result.hpp"

namespace tessil::liquid {

struct ExprToken {
  enum class Kind {
    Identifier,  // letters, digits, `_`, `-`, optionally ending in `?`
    String,      // text holds the contents without quotes
    Integer,
    Float,
    Comparison,  // ==, !=, <>, <, >, <=, >=
    Dot,
    DotDot,
    Colon,
    Comma,
    Pipe,
    OpenSquare,
    CloseSquare,
    OpenRound,
    CloseRound,
    End,
  };
  Kind kind = Kind::End;
  std::string_view text;
};

// Splits `markup` into tokens, ending with one End token. Fails on a
// character that starts no token, naming it.
Result<std::vector<ExprToken>, std::string> tokenize_expression(std::string_view markup);

}  // namespace tessil::liquid
