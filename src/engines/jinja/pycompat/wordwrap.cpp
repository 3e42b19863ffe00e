// wordwrap as Jinja2 writes it: each line of the text wrapped on its own
// by Python's textwrap (no tab expansion, white space kept), the lines
// joined with `wrapstring`. The chunks and the filling of lines follow
// textwrap's own regular expression and loop; lengths are in characters.
#include "engines/jinja/pycompat/wordwrap.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "unicode/char_class.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

// \d of Python's regular expressions: str.isdecimal() of the character.
bool is_decimal_digit(char32_t c) { return unicode::char_classes(c) & unicode::kDecimal; }

// textwrap's white space: ASCII only.
bool is_wrap_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// [^\d\W]
bool is_letter(char32_t c) { return text::is_word_char(c) && !is_decimal_digit(c); }
// [\w!"'&.,?]
bool is_word_punct(char32_t c) {
  return text::is_word_char(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

// A chunk: characters [begin, end) of the line. Chunks are words, runs of
// white space, or dashes between words.
struct Chunk {
  std::size_t begin;
  std::size_t end;
  std::size_t size() const { return end - begin; }
};

class Wrapper {
 public:
  Wrapper(std::u32string line, double width, bool break_long_words, bool break_on_hyphens, bool split_hyphens,
          bool float_width, int line_no)
      : t_(std::move(line)), width_(width), break_long_words_(break_long_words),
        break_on_hyphens_(break_on_hyphens), float_width_(float_width), line_(line_no) {
    if (split_hyphens) split_words();
    else split_white_space();
  }

  // textwrap's _wrap_chunks with drop_whitespace and no indents.
  std::vector<std::u32string> wrap() {
    std::vector<std::u32string> lines;
    std::reverse(chunks_.begin(), chunks_.end());
    while (!chunks_.empty()) {
      std::vector<Chunk> cur;
      std::size_t cur_len = 0;
      if (blank(chunks_.back()) && !lines.empty()) chunks_.pop_back();
      while (!chunks_.empty() && static_cast<double>(cur_len + chunks_.back().size()) <= width_) {
        cur_len += chunks_.back().size();
        cur.push_back(chunks_.back());
        chunks_.pop_back();
      }
      if (!chunks_.empty() && static_cast<double>(chunks_.back().size()) > width_) handle_long_word(cur, cur_len);
      if (!cur.empty() && blank(cur.back())) cur.pop_back();
      if (cur.empty()) continue;
      std::u32string out;
      for (const Chunk& c : cur) out.append(t_, c.begin, c.size());
      lines.push_back(std::move(out));
    }
    return lines;
  }

 private:
  // '--' or longer at `i`, then a word character.
  bool dashes_then_word(std::size_t i) const {
    std::size_t j = i;
    while (j < t_.size() && t_[j] == '-') ++j;
    return j - i >= 2 && j < t_.size() && text::is_word_char(t_[j]);
  }

  bool letter_at(std::size_t i) const { return i < t_.size() && is_letter(t_[i]); }

  // A hyphen at `j` ends a chunk between two letters of a compound word:
  // (?<=lt{2}-|lt-lt-) then (?=lt-?lt).
  bool hyphen_breaks(std::size_t j) const {
    const bool behind = (j >= 2 && letter_at(j - 2) && letter_at(j - 1)) ||
                       (j >= 3 && letter_at(j - 3) && t_[j - 2] == '-' && letter_at(j - 1));
    const bool second_dash = j + 2 < t_.size() && t_[j + 2] == '-';
    const bool ahead = letter_at(j + 1) && (letter_at(j + 2) || (second_dash && letter_at(j + 3)));
    return behind && ahead;
  }

  // The end of the word starting at `i`: the shortest run of non-space
  // characters that ends after a breaking hyphen, before white space or the
  // end, or before dashes that follow a word.
  std::size_t word_end(std::size_t i) const {
    for (std::size_t j = i + 1;; ++j) {
      if (j < t_.size() && t_[j] == '-' && hyphen_breaks(j)) return j + 1;
      if (j == t_.size() || is_wrap_space(t_[j])) return j;
      if (is_word_punct(t_[j - 1]) && dashes_then_word(j)) return j;
    }
  }

  // textwrap's wordsep_re.
  void split_words() {
    for (std::size_t i = 0; i < t_.size();) {
      std::size_t end = i;
      if (is_wrap_space(t_[i])) {
        while (end < t_.size() && is_wrap_space(t_[end])) ++end;
      } else if (i > 0 && is_word_punct(t_[i - 1]) && dashes_then_word(i)) {
        while (t_[end] == '-') ++end;
      } else {
        end = word_end(i);
      }
      chunks_.push_back({i, end});
      i = end;
    }
  }

  // textwrap's wordsep_simple_re: runs of white space and of the rest.
  void split_white_space() {
    for (std::size_t i = 0; i < t_.size();) {
      const bool space = is_wrap_space(t_[i]);
      std::size_t end = i + 1;
      while (end < t_.size() && is_wrap_space(t_[end]) == space) ++end;
      chunks_.push_back({i, end});
      i = end;
    }
  }

  // str.strip() == '': empty, or Python white space only.
  bool blank(const Chunk& c) const {
    return std::all_of(t_.begin() + c.begin, t_.begin() + c.end, [](char32_t ch) { return text::is_py_space(ch); });
  }

  // A chunk longer than a line: its head fills the line, cut after its
  // last hyphen that fits when there is one, and the rest stays for the
  // next line. Without break_long_words it takes a line of its own.
  void handle_long_word(std::vector<Chunk>& cur, std::size_t cur_len) {
    if (!break_long_words_) {
      if (cur.empty()) {
        cur.push_back(chunks_.back());
        chunks_.pop_back();
      }
      return;
    }
    // Python slices with width - cur_len: a float there is refused.
    if (float_width_ && width_ >= 1) fail("slice indices must be integers or None or have an __index__ method", line_);
    Chunk& chunk = chunks_.back();
    const std::size_t space_left = width_ < 1 ? 1 : static_cast<std::size_t>(width_) - cur_len;
    std::size_t end = space_left;
    if (break_on_hyphens_ && chunk.size() > space_left) {
      // chunk.rfind('-', 0, space_left), kept only after something else than dashes.
      for (std::size_t h = space_left; h-- > 1;) {
        if (t_[chunk.begin + h] != '-') continue;
        if (std::any_of(t_.begin() + chunk.begin, t_.begin() + chunk.begin + h, [](char32_t ch) { return ch != '-'; }))
          end = h + 1;
        break;
      }
    }
    cur.push_back({chunk.begin, chunk.begin + end});
    chunk.begin += end;
  }

  std::u32string t_;
  double width_;
  bool break_long_words_, break_on_hyphens_, float_width_;
  int line_;
  std::vector<Chunk> chunks_;
};

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out.push_back(utf8::next_char(s, i));
  return out;
}

void append_encoded(std::string& out, const std::u32string& s) {
  for (const char32_t c : s) utf8::append_char(out, c);
}

}  // namespace

Value wordwrap(RenderScope& r, const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"width", "break_long_words", "wrapstring", "break_on_hyphens"}, "wordwrap", line);
  if (input.is_undefined()) fail_undefined(input, line);
  if (!input.is_string()) fail("'" + std::string(type_name(input)) + "' object has no attribute 'splitlines'", line);
  const Value width_value = b[0] ? *b[0] : Value::integer(79);
  if (width_value.is_undefined()) fail_undefined(width_value, line);
  if (!width_value.is_number())
    fail("'<=' not supported between instances of '" + std::string(type_name(width_value)) + "' and 'int'", line);
  const double width = width_value.as_float();
  const bool break_long_words = b[1] == nullptr || truthy(*b[1]);
  const Value wrapstring = b[2] != nullptr && !b[2]->is_none() ? *b[2] : Value::borrowed("\n");
  if (wrapstring.is_undefined()) fail_undefined(wrapstring, line);
  if (!wrapstring.is_string())
    fail("'" + std::string(type_name(wrapstring)) + "' object has no attribute 'join'", line);
  // textwrap splits at hyphens only for break_on_hyphens that *is* True;
  // long words are cut at one for any true value.
  const bool break_on_hyphens = b[3] == nullptr || truthy(*b[3]);
  const bool split_hyphens = b[3] == nullptr || (b[3]->is(Kind::Bool) && b[3]->as_bool());
  // Markup joins escape what they join, and give markup.
  const bool markup = wrapstring.is_markup();
  const std::string_view sep = wrapstring.as_string();
  std::string out;
  bool first = true;
  for (std::string_view paragraph : text::splitlines(input.as_string())) {
    r.count_iterations(1, line);
    if (!first) {
      limits::check_string(out.size() + sep.size(), line);
      out.append(sep);
    }
    first = false;
    // textwrap checks the width for every line it wraps, even an empty one.
    if (width <= 0) {
      std::string message = "invalid width ";
      append_repr(message, width_value);
      fail(message + " (must be > 0)", line);
    }
    // Python would loop forever on a line to wrap: no chunk is ever short
    // enough for a NaN width, nor too long.
    if (std::isnan(width) && !paragraph.empty()) fail("invalid width nan", line);
    Wrapper wrapper(decode(paragraph), width, break_long_words, break_on_hyphens, split_hyphens,
                    width_value.is(Kind::Float), line);
    bool first_line = true;
    for (const std::u32string& wrapped : wrapper.wrap()) {
      std::string piece;
      append_encoded(piece, wrapped);
      if (markup) piece = text::escape_html(piece);
      limits::check_string(out.size() + sep.size() + piece.size(), line);
      if (!first_line) out.append(sep);
      first_line = false;
      out += piece;
    }
  }
  r.charge(out.size(), line);
  Value v = Value::string(std::move(out));
  return markup ? v.with_markup() : v;
}

}  // namespace tessil::jinja
