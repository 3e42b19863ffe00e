// A template split into text, output and tag tokens with whitespace control, and the line stream of a liquid tag.
#include "engines/liquid/syntax/lexer.hpp"

#include <algorithm>

#include "unicode/utf8.hpp"

namespace tessil::liquid {

namespace {
// The column of byte `pos` of `src` on its line, in characters from 1.
int column_at(std::string_view src, std::size_t pos) {
  // Searching from `pos - 1` keeps a newline at `pos` itself from counting as this line's start;
  // `pos == 0` is handled apart because `pos - 1` would wrap around.
  const std::size_t newline = pos == 0 ? std::string_view::npos : src.rfind('\n', pos - 1);
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  // Columns count UTF-8 characters, not bytes: on the line `é{%`, the `{` at byte 2 is column 2.
  return 1 + static_cast<int>(utf8::count_chars(src.substr(line_start, pos - line_start)));
}
}  // namespace

bool is_strip_space(char c) noexcept {
  // NUL counts as whitespace here, so stripping also removes NUL bytes next to trimmed tags.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

std::string_view strip_left(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && is_strip_space(s[i])) ++i;
  return s.substr(i);
}

std::string_view strip_right(std::string_view s) noexcept {
  std::size_t n = s.size();
  while (n > 0 && is_strip_space(s[n - 1])) --n;
  return s.substr(0, n);
}

// Counts the newlines between the old and the new position, so line numbers stay right without
// rescanning; `pos` must not be before `pos_`.
void Lexer::advance_to(std::size_t pos) {
  line_ += static_cast<int>(std::count(src_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                       src_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
  pos_ = pos;
}

// Text that whitespace control strips to nothing yields no token; the loop then goes straight on
// to the delimiter.
Result<Token, SyntaxError> Lexer::next() {
  while (pos_ < src_.size()) {
    // Next delimiter start: "{{" or "{%".
    std::size_t open = pos_;
    while (true) {
      // A `{` that is not followed by `{` or `%`, including one that is the last byte, stays part
      // of the text.
      open = src_.find('{', open);
      if (open == std::string_view::npos || open + 1 >= src_.size()) {
        open = std::string_view::npos;
        break;
      }
      if (src_[open + 1] == '{' || src_[open + 1] == '%') break;
      ++open;
    }
    if (open != pos_) {
      const std::size_t end = open == std::string_view::npos ? src_.size() : open;
      std::string_view text = src_.substr(pos_, end - pos_);
      // The previous tag or output ended with `-`, so leading whitespace of this text goes.
      if (trim_next_text_) text = strip_left(text);
      // Looks one byte past the coming opener for `-`: in `a  {{- x }}`, the text becomes `a`.
      if (open != std::string_view::npos && open + 2 < src_.size() && src_[open + 2] == '-') {
        text = strip_right(text);
      }
      // The line is taken before `advance_to`, so the token reports the line its text starts on.
      Token tok{Token::Kind::Text, text, line_};
      advance_to(end);
      trim_next_text_ = false;
      if (!text.empty()) return tok;
      continue;
    }
    // A tag or an output starts at pos_.
    const bool is_output = src_[pos_ + 1] == '{';
    const std::string_view close = is_output ? "}}" : "%}";
    const std::size_t body = pos_ + 2;
    // The first closing pair after the opener ends the markup, whatever the markup contains.
    const std::size_t close_at = src_.find(close, body);
    if (close_at == std::string_view::npos) {
      const std::string what = is_output ? "Variable" : "Tag";
      // The message quotes at most 40 bytes from the opener, and the column comes from the
      // opener's position.
      return unexpected(SyntaxError{what + " '" + std::string(src_.substr(pos_, std::min<std::size_t>(40, src_.size() - pos_))) +
                                        "' was not properly terminated with '" + std::string(close) + "'",
                                    line_, column_at(src_, pos_)});
    }
    std::string_view markup = src_.substr(body, close_at - body);
    // The leading `-` already acted when the text before was emitted, so here it is only removed
    // from the markup.
    if (!markup.empty() && markup.front() == '-') markup.remove_prefix(1);
    // Reset first so that a tag without a trailing `-` does not carry over a trim flag from the
    // tag before it.
    trim_next_text_ = false;
    // For `{{-}}`, the markup is empty once the leading `-` is removed, so this check does not
    // apply and nothing after it is trimmed.
    if (!markup.empty() && markup.back() == '-') {
      markup.remove_suffix(1);
      trim_next_text_ = true;
    }
    Token tok{is_output ? Token::Kind::Output : Token::Kind::Tag, markup, line_};
    advance_to(close_at + 2);
    return tok;
  }
  // `pos_` stays at the end, so later calls keep returning End.
  return Token{Token::Kind::End, {}, line_};
}

// Called right after the `raw` tag token, so `pos_` is just past its `%}` and the body is read
// straight from the source.
Result<std::string_view, SyntaxError> Lexer::raw_body(int line) {
  // Looks for `{%` [-] spaces `endraw` spaces [-] `%}`.
  std::size_t search = pos_;
  while (true) {
    const std::size_t open = src_.find("{%", search);
    if (open == std::string_view::npos) return unexpected(SyntaxError{"'raw' tag was never closed", line});
    std::size_t i = open + 2;
    const bool trim_before = i < src_.size() && src_[i] == '-';
    if (trim_before) ++i;
    while (i < src_.size() && is_strip_space(src_[i])) ++i;
    // `substr` clamps at the end of the source, so a short remainder just fails to match; `{%
    // endrawx %}` also fails, because `%}` must follow.
    if (src_.substr(i, 6) != "endraw") {
      // Resuming after this opener lets a later `{%` be tried, so a non-matching `{%` inside the
      // raw body stays part of it.
      search = open + 2;
      continue;
    }
    i += 6;
    while (i < src_.size() && is_strip_space(src_[i])) ++i;
    bool trim_after = false;
    if (i < src_.size() && src_[i] == '-') {
      trim_after = true;
      ++i;
    }
    if (src_.substr(i, 2) != "%}") {
      search = open + 2;
      continue;
    }
    std::string_view body = src_.substr(pos_, open - pos_);
    // `{% raw -%}` strips the body's start and `{%- endraw %}` its end.
    if (trim_next_text_) body = strip_left(body);
    if (trim_before) body = strip_right(body);
    advance_to(i + 2);
    // `-%}` on `endraw` trims the text that follows, just as for any other tag.
    trim_next_text_ = trim_after;
    return body;
  }
}

LiquidTagStream::LiquidTagStream(std::string_view markup, int first_line) {
  int line = first_line;
  std::size_t start = 0;
  // `<=` processes the final line even when it is empty; for markup ending in `\n`, that empty
  // line is skipped and `start` then passes the size.
  while (start <= markup.size()) {
    std::size_t end = markup.find('\n', start);
    if (end == std::string_view::npos) end = markup.size();
    std::string_view text = strip_right(strip_left(markup.substr(start, end - start)));
    // Lines are stripped on both sides, and since `\r` counts as strip space, CRLF lines work.
    if (!text.empty()) tokens_.push_back(Token{Token::Kind::Tag, text, line});
    // Blank lines still advance the count, so each token keeps its real source line.
    ++line;
    start = end + 1;
  }
}

Result<Token, SyntaxError> LiquidTagStream::next() {
  if (index_ >= tokens_.size()) {
    // The End token reuses the last line's number, or 1 if the tag had no lines at all.
    return Token{Token::Kind::End, {}, tokens_.empty() ? 1 : tokens_.back().line};
  }
  return tokens_[index_++];
}

Result<std::string_view, SyntaxError> LiquidTagStream::raw_body(int line) {
  // Every `raw` inside a `liquid` tag fails, since a line stream has no source bytes to read a raw
  // body from.
  return unexpected(SyntaxError{"'raw' is not allowed inside a 'liquid' tag", line});
}

}  // namespace tessil::liquid
