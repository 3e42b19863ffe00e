// Tokens of the markup inside one tag or output; what they mean is the parser's.
#include "engines/liquid/syntax/expr_lexer.hpp"

namespace tessil::liquid {
namespace {

// Only ASCII digits count, so a non-ASCII byte starts no token and is reported as an unexpected
// character.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// A hyphen can continue an identifier but not start one, so `my-var` is one Identifier token.
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c) || c == '-'; }

}  // namespace

// Each token's text is a view into `s`, so the markup must outlive the returned tokens. Whitespace
// only separates tokens and produces none.
Result<std::vector<ExprToken>, std::string> tokenize_expression(std::string_view s) {
  using K = ExprToken::Kind;
  std::vector<ExprToken> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (is_ident_start(c)) {
      while (i < n && is_ident_char(s[i])) ++i;
      // At most one trailing `?` is taken and it ends the identifier, so `a?b` lexes as `a?` then
      // `b`.
      if (i < n && s[i] == '?') ++i;
      out.push_back({K::Identifier, s.substr(start, i - start)});
    } else if (is_digit(c) || (c == '-' && i + 1 < n && is_digit(s[i + 1]))) {
      // A minus sign begins a number only when a digit follows: `-3` is one Integer token, while
      // `-x` reaches the punctuation switch and fails on `-`.
      ++i;
      while (i < n && is_digit(s[i])) ++i;
      // A fraction needs digits after the point; `1..2` is a range.
      if (i + 1 < n && s[i] == '.' && is_digit(s[i + 1])) {
        ++i;
        while (i < n && is_digit(s[i])) ++i;
        out.push_back({K::Float, s.substr(start, i - start)});
      } else {
        out.push_back({K::Integer, s.substr(start, i - start)});
      }
    } else if (c == '\'' || c == '"') {
      // There are no escapes: the string runs to the next matching quote, so `'a"b'` has the
      // contents `a"b`.
      const std::size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos) return unexpected(std::string("Unterminated string in \"") + std::string(s) + "\"");
      out.push_back({K::String, s.substr(i + 1, close - i - 1)});
      i = close + 1;
    } else if (c == '=' || c == '!' || c == '<' || c == '>') {
      const char d = i + 1 < n ? s[i + 1] : '\0';
      if ((c == '=' || c == '!') && d == '=') {
        i += 2;
      } else if (c == '<' && (d == '=' || d == '>')) {
        i += 2;
      } else if (c == '>' && d == '=') {
        i += 2;
      } else if (c == '<' || c == '>') {
        i += 1;
      } else {
        // A lone `=` or `!` has no meaning of its own and is rejected here; `<>` was accepted
        // above as a two-character comparison.
        return unexpected(std::string("Unexpected character ") + c + " in \"" + std::string(s) + "\"");
      }
      out.push_back({K::Comparison, s.substr(start, i - start)});
    } else {
      K kind;
      std::size_t len = 1;
      switch (c) {
        case '.':
          if (i + 1 < n && s[i + 1] == '.') {
            kind = K::DotDot;
            len = 2;
          } else {
            kind = K::Dot;
          }
          break;
        case ':': kind = K::Colon; break;
        case ',': kind = K::Comma; break;
        case '|': kind = K::Pipe; break;
        case '[': kind = K::OpenSquare; break;
        case ']': kind = K::CloseSquare; break;
        case '(': kind = K::OpenRound; break;
        case ')': kind = K::CloseRound; break;
        default:
          return unexpected(std::string("Unexpected character ") + c + " in \"" + std::string(s) + "\"");
      }
      i += len;
      out.push_back({kind, s.substr(start, len)});
    }
  }
  // Every successful result ends with this End token, which the parser relies on when it peeks
  // past the last real token.
  out.push_back({K::End, {}});
  return out;
}

}  // namespace tessil::liquid
