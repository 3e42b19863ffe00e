// Lexer of the Jinja engine (internal): template source -> token list.
//
// Hand-written, one pass, no regular expressions. It applies the
// environment's whitespace rules while splitting text from tags: trim_blocks
// (the newline after a block or comment tag is dropped), lstrip_blocks
// (blanks before a block or comment tag at the start of a line are dropped),
// the `-` / `+` modifiers, comments and `{% raw %}` sections. Newlines in the
// source must already be normalised to "\n".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessil::jinja {

enum class Tok : std::uint8_t {
  Data,        // literal template text
  VarBegin,    // {{
  VarEnd,      // }}
  BlockBegin,  // {%
  BlockEnd,    // %}
  Name,
  String,      // text is the literal with its quotes, escapes undecoded
  Int,
  Float,
  Op,          // text is the operator
  Eof,
};

struct Token {
  Tok type;
  std::string_view text;
  int line;
};

// Throws RenderError on malformed input (unterminated tag, string, comment).
std::vector<Token> lex(std::string_view source);

}  // namespace tessil::jinja
