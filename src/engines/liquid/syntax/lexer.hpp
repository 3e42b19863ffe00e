// Splits a template into text, `{{ output }}` and `{% tag %}` tokens,
// applying whitespace control (`{{-`, `-}}`, `{%-`, `-%}`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessil/result.hpp"

namespace tessil::liquid {

struct Token {
  enum class Kind { Text, Output, Tag, End };
  Kind kind = Kind::End;
  std::string_view content;  // Text: the text; Output/Tag: the markup between the delimiters
  int line = 1;
};

struct SyntaxError {
  std::string message;
  int line = 1;
  int column = 0;  // in characters from 1, where the lexer knows it; else 0
};

// Source of tokens for the parser: the template itself, or the lines of a
// `{% liquid %}` tag.
class TokenStream {
 public:
  virtual ~TokenStream() = default;
  virtual Result<Token, SyntaxError> next() = 0;
  // The verbatim body of a `raw` tag, up to its `endraw`.
  virtual Result<std::string_view, SyntaxError> raw_body(int line) = 0;
};

class Lexer final : public TokenStream {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}
  Result<Token, SyntaxError> next() override;
  Result<std::string_view, SyntaxError> raw_body(int line) override;

 private:
  void advance_to(std::size_t pos);

  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool trim_next_text_ = false;  // the previous tag ended with `-%}` / `-}}`
};

// The lines of a `{% liquid %}` tag's markup, each one a tag token; blank
// lines are skipped. `first_line` is the line the markup starts on.
class LiquidTagStream final : public TokenStream {
 public:
  LiquidTagStream(std::string_view markup, int first_line);
  Result<Token, SyntaxError> next() override;
  Result<std::string_view, SyntaxError> raw_body(int line) override;

 private:
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
};

// Ruby's whitespace for stripping: space, \t, \n, \v, \f, \r, NUL.
bool is_strip_space(char c) noexcept;
std::string_view strip_left(std::string_view s) noexcept;
std::string_view strip_right(std::string_view s) noexcept;

}  // namespace tessil::liquid
