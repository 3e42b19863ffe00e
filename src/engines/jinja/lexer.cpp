#include "engines/jinja/lexer.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "engines/jinja/error.hpp"

namespace tessil::jinja {
namespace {

// Character classes by table: the scanner asks for every byte of every tag.
enum CharClass : unsigned char { kSpace = 1, kBlank = 2, kDigit = 4, kNameStart = 8, kOperator = 16 };

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : std::string_view(" \t\n\r\f\v")) t[c] |= kSpace;
  for (unsigned char c : std::string_view(" \t\f\v")) t[c] |= kBlank;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kNameStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kNameStart;
  t['_'] |= kNameStart;
  for (unsigned char c : std::string_view("+-*/%~()[]{},.:|=<>")) t[c] |= kOperator;
  return t;
}
constexpr std::array<unsigned char, 256> kClasses = make_classes();

bool has_class(char c, unsigned char cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
bool is_space(char c) { return has_class(c, kSpace); }
bool is_blank(char c) { return has_class(c, kBlank); }
bool is_digit(char c) { return has_class(c, kDigit); }
bool is_name_start(char c) { return has_class(c, kNameStart); }
bool is_name_char(char c) { return has_class(c, kNameStart | kDigit); }
bool is_operator(char c) { return has_class(c, kOperator); }

int count_newlines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

std::string_view strip_leading_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

std::string_view strip_trailing_ws(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && is_space(s[n - 1])) --n;
  return s.substr(0, n);
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) { tokens_.reserve(src.size() / 4 + 16); }

  std::vector<Token> run() {
    while (pos_ < src_.size()) {
      const std::size_t tag = find_tag(pos_);
      emit_data(pos_, tag);
      if (tag == src_.size()) break;
      const char kind = src_[tag + 1];
      pos_ = tag + 2;
      if (kind == '#') {
        comment(tag);
      } else if (kind == '{') {
        if (pos_ < src_.size() && src_[pos_] == '-') ++pos_;
        push(Tok::VarBegin, src_.substr(tag, 2));
        expression(false);
      } else {
        if (pos_ < src_.size() && (src_[pos_] == '-' || src_[pos_] == '+')) ++pos_;
        const std::size_t begin_index = tokens_.size();
        push(Tok::BlockBegin, src_.substr(tag, 2));
        expression(true);
        if (tokens_.size() == begin_index + 3 && tokens_[begin_index + 1].type == Tok::Name &&
            tokens_[begin_index + 1].text == "raw") {
          tokens_.resize(begin_index);
          raw_section();
        }
      }
    }
    tokens_.push_back({Tok::Eof, {}, line_});
    return std::move(tokens_);
  }

 private:
  // Position of the next "{{", "{%" or "{#" at or after `from`, or the end.
  std::size_t find_tag(std::size_t from) const {
    while (true) {
      const void* hit = std::memchr(src_.data() + from, '{', src_.size() - from);
      if (hit == nullptr) return src_.size();
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - src_.data());
      if (at + 1 < src_.size()) {
        const char next = src_[at + 1];
        if (next == '{' || next == '%' || next == '#') return at;
      }
      from = at + 1;
    }
  }

  // Emits the text in [begin, tag) after applying the whitespace rules of
  // the tags on both sides of it.
  void emit_data(std::size_t begin, std::size_t tag) {
    std::string_view data = src_.substr(begin, tag - begin);
    const int start_line = line_;
    line_ += count_newlines(data);
    if (trim_newline_ && !data.empty() && data.front() == '\n') data.remove_prefix(1);
    if (strip_next_) data = strip_leading_ws(data);
    trim_newline_ = strip_next_ = false;
    if (tag < src_.size()) {
      const char kind = src_[tag + 1];
      const char modifier = tag + 2 < src_.size() ? src_[tag + 2] : '\0';
      if (modifier == '-') {
        data = strip_trailing_ws(data);
      } else if ((kind == '%' || kind == '#') && modifier != '+') {
        data = lstrip_block(data, tag);
      }
    }
    if (!data.empty()) tokens_.push_back({Tok::Data, data, start_line});
  }

  // lstrip_blocks: drops the blanks before a tag when only blanks separate it
  // from the start of its line (or of the template).
  std::string_view lstrip_block(std::string_view data, std::size_t tag) const {
    const std::size_t data_begin = static_cast<std::size_t>(data.data() - src_.data());
    std::size_t p = tag;
    while (p > data_begin && is_blank(src_[p - 1])) --p;
    if (p == 0 || src_[p - 1] == '\n') return data.substr(0, p - data_begin);
    return data;
  }

  void comment(std::size_t tag) {
    std::size_t end = src_.find("#}", pos_);
    if (end == std::string_view::npos) fail("missing end of comment tag", line_);
    line_ += count_newlines(src_.substr(tag, end - tag));
    const char before = end > pos_ ? src_[end - 1] : '\0';
    strip_next_ = before == '-';
    trim_newline_ = before != '+';
    pos_ = end + 2;
  }

  void push(Tok type, std::string_view text) { tokens_.push_back({type, text, line_}); }

  // Tokens of one tag up to and including its end delimiter.
  void expression(bool block) {
    int depth = 0;
    while (true) {
      while (pos_ < src_.size() && is_space(src_[pos_])) {
        line_ += src_[pos_] == '\n';
        ++pos_;
      }
      if (pos_ >= src_.size()) fail("unexpected end of template", line_);
      if (depth == 0 && end_delimiter(block)) return;
      const char c = src_[pos_];
      const std::size_t start = pos_;
      if (is_name_start(c)) {
        while (pos_ < src_.size() && is_name_char(src_[pos_])) ++pos_;
        push(Tok::Name, src_.substr(start, pos_ - start));
      } else if (is_digit(c)) {
        number();
      } else if (c == '\'' || c == '"') {
        string_literal();
      } else {
        op(depth);
      }
    }
  }

  // Recognises "}}" / "%}", optionally preceded by a modifier.
  bool end_delimiter(bool block) {
    const char close = block ? '%' : '}';
    std::size_t p = pos_;
    char modifier = '\0';
    if (src_[p] == '-' || (block && src_[p] == '+')) modifier = src_[p++];
    if (p + 1 >= src_.size() || src_[p] != close || src_[p + 1] != '}') return false;
    push(block ? Tok::BlockEnd : Tok::VarEnd, src_.substr(pos_, p + 2 - pos_));
    pos_ = p + 2;
    strip_next_ = modifier == '-';
    trim_newline_ = block && modifier != '+';
    return true;
  }

  void number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      while (pos_ < src_.size() && (is_digit(src_[pos_]) || (src_[pos_] == '_' && pos_ + 1 < src_.size() &&
                                                             is_digit(src_[pos_ + 1]))))
        ++pos_;
    };
    digits();
    bool is_float = false;
    if (pos_ + 1 < src_.size() && src_[pos_] == '.' && is_digit(src_[pos_ + 1])) {
      is_float = true;
      ++pos_;
      digits();
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
      if (p < src_.size() && is_digit(src_[p])) {
        is_float = true;
        pos_ = p;
        digits();
      }
    }
    push(is_float ? Tok::Float : Tok::Int, src_.substr(start, pos_ - start));
  }

  void string_literal() {
    const char quote = src_[pos_];
    const std::size_t start = pos_++;
    const int start_line = line_;
    while (pos_ < src_.size() && src_[pos_] != quote) {
      if (src_[pos_] == '\\' && pos_ + 1 < src_.size()) ++pos_;
      line_ += src_[pos_] == '\n';
      ++pos_;
    }
    if (pos_ >= src_.size()) fail("unexpected end of string", start_line);
    ++pos_;
    tokens_.push_back({Tok::String, src_.substr(start, pos_ - start), start_line});
  }

  void op(int& depth) {
    const char c = src_[pos_];
    const char n = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
    if ((c == '*' && n == '*') || (c == '/' && n == '/') ||
        (n == '=' && (c == '=' || c == '!' || c == '<' || c == '>'))) {
      push(Tok::Op, src_.substr(pos_, 2));
      pos_ += 2;
      return;
    }
    const std::string_view rest = src_.substr(pos_);
    if (!is_operator(c)) {
      fail(std::string("unexpected char '") + c + "'", line_);
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    push(Tok::Op, rest.substr(0, 1));
    ++pos_;
  }

  // After "{% raw %}": everything up to "{% endraw %}" is text.
  void raw_section() {
    const bool strip_start = strip_next_;
    strip_next_ = trim_newline_ = false;
    std::size_t search = pos_;
    while (true) {
      const std::size_t tag = src_.find("{%", search);
      if (tag == std::string_view::npos) fail("missing end of raw directive", line_);
      std::size_t p = tag + 2;
      char open_mod = '\0';
      if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) open_mod = src_[p++];
      while (p < src_.size() && is_space(src_[p])) ++p;
      if (src_.substr(p, 6) != "endraw") {
        search = tag + 2;
        continue;
      }
      p += 6;
      while (p < src_.size() && is_space(src_[p])) ++p;
      char close_mod = '\0';
      if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) close_mod = src_[p++];
      if (src_.substr(p, 2) != "%}") {
        search = tag + 2;
        continue;
      }
      std::string_view data = src_.substr(pos_, tag - pos_);
      const int start_line = line_;
      line_ += count_newlines(src_.substr(pos_, p + 2 - pos_));
      if (strip_start) data = strip_leading_ws(data);
      if (open_mod == '-') data = strip_trailing_ws(data);
      else if (open_mod != '+') data = lstrip_block(data, tag);
      if (!data.empty()) tokens_.push_back({Tok::Data, data, start_line});
      pos_ = p + 2;
      strip_next_ = close_mod == '-';
      trim_newline_ = close_mod != '+';
      return;
    }
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool strip_next_ = false;    // previous tag ended with "-"
  bool trim_newline_ = false;  // previous tag was a block or comment (trim_blocks)
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace tessil::jinja
