/*
 * Turns template source into a flat token vector in one pass, applying the whitespace rules while
 * it splits text from tags. run finds each tag opener with find_tag and emits the text before it
 * through emit_data, which reads the coming tag's modifier and the strip and trim flags left by
 * the previous tag. It then hands the inside of the tag to comment, expression or raw_section.
 * expression sends each token to number, string_literal or op, and end_delimiter closes the tag
 * and sets strip_next_ and trim_newline_ for the text that follows. Data, name and operator tokens
 * are views into the source string, so the source must outlive the tokens.
 */
#include "engines/jinja/lexer.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "engines/jinja/error.hpp"

namespace tessil::jinja {
namespace {

// Character classes by table: the scanner asks for every byte of every tag.
enum CharClass : unsigned char { kSpace = 1, kBlank = 2, kDigit = 4, kNameStart = 8, kOperator = 16 };

// Built at compile time. kSpace also covers newline and carriage return, but kBlank does not, so
// lstrip never looks past the start of the current line. The NUL byte gets no class, and the
// unchecked scanning loops in Lexer::expression rely on that to stop at the end of the text.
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

// The cast keeps bytes above 0x7F from indexing with a negative value. Such bytes belong to no
// class, so inside a tag they are neither name characters nor operators.
bool has_class(char c, unsigned char cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
bool is_space(char c) { return has_class(c, kSpace); }
bool is_blank(char c) { return has_class(c, kBlank); }
bool is_digit(char c) { return has_class(c, kDigit); }
bool is_name_start(char c) { return has_class(c, kNameStart); }
bool is_name_char(char c) { return has_class(c, kNameStart | kDigit); }
bool is_operator(char c) { return has_class(c, kOperator); }

// Sizes are compared first, so the byte comparison runs only for equal lengths.
bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Keyword of a name. Dispatches on the first byte, so an ordinary name costs
// a switch and at most a few length checks.
Kw classify_name(std::string_view s) {
  // The shortest keywords (if, in, is, or) have two bytes and the longest (endfilter, recursive)
  // have nine, so names outside that range skip the switch entirely.
  if (s.size() < 2 || s.size() > 9) return Kw::None;
  // Yields kw on an exact match and Kw::None otherwise, so each chained test can fall through to
  // the next candidate.
  auto is = [&](std::string_view text, Kw kw) { return same(s, text) ? kw : Kw::None; };
  Kw k = Kw::None;
  switch (s[0]) {
    case 'a': return is("and", Kw::And);
    case 'b':
      if ((k = is("block", Kw::Block)) != Kw::None) return k;
      return is("break", Kw::Break);
    case 'c':
      if ((k = is("call", Kw::Call)) != Kw::None) return k;
      if ((k = is("caller", Kw::Caller)) != Kw::None) return k;
      return is("continue", Kw::Continue);
    case 'e':
      // Many keywords start with 'e', so this case narrows by length first: a six-byte name is
      // tried only against endfor and endset.
      switch (s.size()) {
        case 4:
          if ((k = is("else", Kw::Else)) != Kw::None) return k;
          return is("elif", Kw::Elif);
        case 5: return is("endif", Kw::Endif);
        case 6:
          if ((k = is("endfor", Kw::Endfor)) != Kw::None) return k;
          return is("endset", Kw::Endset);
        case 7:
          if ((k = is("endcall", Kw::Endcall)) != Kw::None) return k;
          return is("endwith", Kw::Endwith);
        case 8:
          if ((k = is("endmacro", Kw::Endmacro)) != Kw::None) return k;
          return is("endblock", Kw::Endblock);
        case 9: return is("endfilter", Kw::Endfilter);
        default: return Kw::None;
      }
    case 'f':
      if ((k = is("for", Kw::For)) != Kw::None) return k;
      if ((k = is("false", Kw::False)) != Kw::None) return k;
      return is("filter", Kw::Filter);
    case 'F': return is("False", Kw::False);
    case 'i':
      // The three two-byte keywords starting with 'i' differ only in their second byte, so that
      // byte alone decides.
      if (s.size() != 2) return Kw::None;
      if (s[1] == 'f') return Kw::If;
      if (s[1] == 'n') return Kw::In;
      if (s[1] == 's') return Kw::Is;
      return Kw::None;
    case 'k': return is("kwargs", Kw::Kwargs);
    case 'l': return is("loop", Kw::Loop);
    case 'm': return is("macro", Kw::Macro);
    case 'n':
      if ((k = is("not", Kw::Not)) != Kw::None) return k;
      return is("none", Kw::None_);
    case 'N': return is("None", Kw::None_);
    case 'o': return is("or", Kw::Or);
    case 'r':
      if ((k = is("raw", Kw::Raw)) != Kw::None) return k;
      if ((k = is("recursive", Kw::Recursive)) != Kw::None) return k;
      return is("required", Kw::Required);
    case 's':
      if ((k = is("set", Kw::Set)) != Kw::None) return k;
      return is("scoped", Kw::Scoped);
    case 't': return is("true", Kw::True);
    case 'T': return is("True", Kw::True);
    case 'v': return is("varargs", Kw::Varargs);
    case 'w': return is("with", Kw::With);
    default: return Kw::None;
  }
}

// Operator starting with byte `c` (the caller has checked that there is
// one); `two` tells whether it is one of the two-byte operators.
Op classify_op(char c, bool two) {
  // Only **, //, ==, !=, <= and >= arrive here as two-byte operators. '>' is the one left for the
  // default, so ">=" yields Op::Ge.
  if (two) {
    switch (c) {
      case '*': return Op::Pow;
      case '/': return Op::FloorDiv;
      case '=': return Op::Eq;
      case '!': return Op::Ne;
      case '<': return Op::Le;
      default: return Op::Ge;
    }
  }
  // Every byte reaching here is in the kOperator set, which Lexer::op checks first. '>' takes the
  // default and yields Op::Gt.
  switch (c) {
    case '+': return Op::Add;
    case '-': return Op::Sub;
    case '*': return Op::Mul;
    case '/': return Op::Div;
    case '%': return Op::Mod;
    case '~': return Op::Tilde;
    case '(': return Op::LParen;
    case ')': return Op::RParen;
    case '[': return Op::LBracket;
    case ']': return Op::RBracket;
    case '{': return Op::LBrace;
    case '}': return Op::RBrace;
    case ',': return Op::Comma;
    case '.': return Op::Dot;
    case ':': return Op::Colon;
    case '|': return Op::Pipe;
    case '=': return Op::Assign;
    case '<': return Op::Lt;
    default: return Op::Gt;
  }
}

// Template text runs long between newlines: jump from one to the next.
int count_newlines(std::string_view s) {
  // memchr jumps straight to each newline instead of testing every byte, and the pointer steps
  // past each hit so it is not found again. For "a\nb\n" the result is 2.
  int n = 0;
  const char* p = s.data();
  const char* const end = p + s.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
    ++n;
    ++p;
  }
  return n;
}

// Uses kSpace, so newlines are stripped too: a "-" modifier eats whole blank lines, unlike
// lstrip_block, which stops at the line start.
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
  // s_ comes from c_str, so s_[size()] is a NUL that the scanners may read one past the last byte.
  // The reserve guesses about one token per four source bytes, plus slack for tiny templates.
  explicit Lexer(const std::string& src) : src_(src), s_(src.c_str()) { tokens_.reserve(src.size() / 4 + 16); }

  std::vector<Token> run() {
    while (pos_ < src_.size()) {
      const std::size_t tag = find_tag(pos_);
      emit_data(pos_, tag);
      if (tag == src_.size()) break;
      // find_tag returns a position only when a second byte follows it, so tag + 1 is in range and
      // kind is '{', '%' or '#'.
      const char kind = src_[tag + 1];
      pos_ = tag + 2;
      if (kind == '#') {
        comment(tag);
      } else if (kind == '{') {
        // emit_data has already read the modifier byte to strip the text before the tag; here it
        // is only skipped. Print tags accept only '-', while block tags also accept '+'.
        if (pos_ < src_.size() && src_[pos_] == '-') ++pos_;
        push(Tok::VarBegin, src_.substr(tag, 2));
        expression(false);
      } else {
        if (pos_ < src_.size() && (src_[pos_] == '-' || src_[pos_] == '+')) ++pos_;
        const std::size_t begin_index = tokens_.size();
        push(Tok::BlockBegin, src_.substr(tag, 2));
        expression(true);
        // A tag made of exactly BlockBegin, the name raw and BlockEnd opens a raw section. Its
        // three tokens are dropped, and the text up to the matching endraw is taken literally.
        if (tokens_.size() == begin_index + 3 && tokens_[begin_index + 1].is(Kw::Raw)) {
          tokens_.resize(begin_index);
          raw_section();
        }
      }
    }
    // The Eof token is always last. The parser's peek and next use the last token to stop at the
    // end.
    tokens_.push_back({Tok::Eof, 0, line_, {}});
    return std::move(tokens_);
  }

 private:
  // Position of the next "{{", "{%" or "{#" at or after `from`, or the end.
  std::size_t find_tag(std::size_t from) const {
    // A '{' that is not followed by '{', '%' or '#', or that is the last byte, is plain text, so
    // the search resumes just past it. In "a{b{{x" the hit at 1 is skipped and 3 is returned.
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
    // The Data token carries the line its text starts on, while line_ moves past all of that text.
    const int start_line = line_;
    line_ += count_newlines(data);
    // trim_blocks drops only the single newline right after the previous block or comment tag.
    // strip_next_, set by a "-" that ended the previous tag, then removes all leading whitespace.
    if (trim_newline_ && !data.empty() && data.front() == '\n') data.remove_prefix(1);
    if (strip_next_) data = strip_leading_ws(data);
    // Both flags cover only the text right after the tag that set them, so they are cleared once
    // used, even when that text is empty.
    trim_newline_ = strip_next_ = false;
    if (tag < src_.size()) {
      const char kind = src_[tag + 1];
      // The byte after the opener is the next tag's modifier. tag + 2 can equal the size when the
      // template ends in "{{" or "{%", hence the guard.
      const char modifier = tag + 2 < src_.size() ? src_[tag + 2] : '\0';
      if (modifier == '-') {
        data = strip_trailing_ws(data);
      } else if ((kind == '%' || kind == '#') && modifier != '+') {
        data = lstrip_block(data, tag);
      }
    }
    // Text that stripping leaves empty yields no token at all.
    if (!data.empty()) tokens_.push_back({Tok::Data, 0, start_line, data});
  }

  // lstrip_blocks: drops the blanks before a tag when only blanks separate it
  // from the start of its line (or of the template).
  std::string_view lstrip_block(std::string_view data, std::size_t tag) const {
    // The walk back stops at the start of this text and never enters an earlier tag. Example: for
    // the text "x\n   " before "{%", p moves back over the three blanks to just after the newline,
    // src_[p-1] is '\n', and "x\n" is kept. For "x   " the byte before the blanks is 'x', so the
    // text stays whole.
    const std::size_t data_begin = static_cast<std::size_t>(data.data() - src_.data());
    std::size_t p = tag;
    while (p > data_begin && is_blank(src_[p - 1])) --p;
    // p == 0 means the blanks start the template. When trim_blocks has already removed the newline
    // after the previous tag, p reaches data_begin and src_[p-1] is that removed newline, so the
    // blanks are still dropped.
    if (p == 0 || src_[p - 1] == '\n') return data.substr(0, p - data_begin);
    return data;
  }

  void comment(std::size_t tag) {
    // Comments do not nest: the first "#}" ends one, even inside quotes.
    std::size_t end = src_.find("#}", pos_);
    if (end == std::string_view::npos) fail("missing end of comment tag", line_);
    line_ += count_newlines(src_.substr(tag, end - tag));
    // end > pos_ keeps "{##}" from reading the opener's '#' as a modifier. Otherwise the byte
    // before "#}" may be '-' or '+', which governs the text that follows.
    const char before = end > pos_ ? src_[end - 1] : '\0';
    strip_next_ = before == '-';
    // Like a block tag, a comment triggers trim_blocks unless it ends with '+'.
    trim_newline_ = before != '+';
    pos_ = end + 2;
  }

  // Stamps the token with the current line_. code carries a Kw or Op value for names and
  // operators, and 0 otherwise.
  void push(Tok type, std::string_view text, std::uint8_t code = 0) { tokens_.push_back({type, code, line_, text}); }

  // Tokens of one tag up to and including its end delimiter.
  // The scanning loops below need no bounds checks: they stop at the
  // terminating NUL (s_[size]), which belongs to none of their classes. A NUL
  // inside the source stops them too; the explicit checks sort that out.
  void expression(bool block) {
    // depth counts open brackets, so a '}' inside a dict literal is not taken for the end of a
    // print tag. In "{{ {'a': 1}}}" the first '}' arrives at depth 1 and becomes an RBrace, and
    // only the following "}}" closes the tag.
    const char close = block ? '%' : '}';
    int depth = 0;
    // Position and line live in locals here: the token stores below could
    // alias the members, which would force a reload after every token.
    std::size_t pos = pos_;
    int line = line_;
    while (true) {
      char c = s_[pos];
      // Newlines between tokens advance the line count here, so the next token gets its own line.
      while (is_space(c)) {
        line += c == '\n';
        c = s_[++pos];
      }
      const std::size_t start = pos;
      // Names are the most common tokens, so they are handled entirely on the locals without
      // syncing pos_ and line_.
      if (is_name_start(c)) {
        while (is_name_char(s_[pos])) ++pos;
        const std::string_view name(s_ + start, pos - start);
        tokens_.push_back({Tok::Name, static_cast<std::uint8_t>(classify_name(name)), line, name});
        continue;
      }
      // The members are synced before any call that reads or moves them. number, string_literal,
      // op and end_delimiter work on pos_ and line_ directly, and the locals are reloaded after
      // them.
      pos_ = pos;
      line_ = line;
      // Reaching the size means the NUL terminator was hit while the tag was still open. A NUL
      // byte earlier in the source goes on to op instead, which rejects it.
      if (pos >= src_.size()) fail("unexpected end of template", line);
      // A '-' or '+' at depth 0 is tried as a closing modifier first. If no "}}" or "%}" follows,
      // end_delimiter returns false and the byte is lexed as an operator, so "{{ a - b }}" still
      // subtracts.
      if (depth == 0 && (c == close || c == '-' || c == '+') && end_delimiter(block)) return;
      if (is_digit(c)) {
        number();
      } else if (c == '\'' || c == '"') {
        string_literal();
      } else {
        op(depth);
      }
      pos = pos_;
      line = line_;
    }
  }


  // Recognises "}}" / "%}", optionally preceded by a modifier.
  bool end_delimiter(bool block) {
    const char close = block ? '%' : '}';
    std::size_t p = pos_;
    char modifier = '\0';
    // '+' is a modifier only in block tags; in a print tag "+}}" is not a delimiter.
    if (src_[p] == '-' || (block && src_[p] == '+')) modifier = src_[p++];
    // Rejects a lone '%' or '}', which then falls through to op, as with a modulo inside a block
    // tag.
    if (p + 1 >= src_.size() || src_[p] != close || src_[p + 1] != '}') return false;
    // The token text includes any modifier, for example "-%}".
    push(block ? Tok::BlockEnd : Tok::VarEnd, src_.substr(pos_, p + 2 - pos_));
    pos_ = p + 2;
    strip_next_ = modifier == '-';
    // trim_blocks applies after block tags only, and "+%}" turns it off for this one tag.
    trim_newline_ = block && modifier != '+';
    return true;
  }

  void number() {
    const std::size_t start = pos_;
    // An underscore counts only when a digit follows it, so "1_000" is one number and "1_" stops
    // before the underscore. The token keeps its underscores.
    auto digits = [&] {
      while (pos_ < src_.size() && (is_digit(src_[pos_]) || (src_[pos_] == '_' && pos_ + 1 < src_.size() &&
                                                             is_digit(src_[pos_ + 1]))))
        ++pos_;
    };
    digits();
    bool is_float = false;
    // A fraction needs a digit after the dot, so "1.x" lexes as the integer 1 followed by '.' and
    // a name.
    if (pos_ + 1 < src_.size() && src_[pos_] == '.' && is_digit(src_[pos_ + 1])) {
      is_float = true;
      ++pos_;
      digits();
    }
    // An exponent is taken only if digits follow the optional sign: "2e3" is a Float, while "2e"
    // is the Int 2 followed by the name e.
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
    // A backslash skips the next byte, so an escaped quote does not end the literal, and escapes
    // stay undecoded in the token text. The line count also sees the skipped byte, so a
    // backslash-newline still advances it.
    while (pos_ < src_.size() && src_[pos_] != quote) {
      if (src_[pos_] == '\\' && pos_ + 1 < src_.size()) ++pos_;
      line_ += src_[pos_] == '\n';
      ++pos_;
    }
    // The error reports the line where the literal opened.
    if (pos_ >= src_.size()) fail("unexpected end of string", start_line);
    ++pos_;
    tokens_.push_back({Tok::String, 0, start_line, src_.substr(start, pos_ - start)});
  }

  void op(int& depth) {
    const char c = s_[pos_];
    const char n = s_[pos_ + 1];  // the terminating NUL at the end
    // Two-byte operators are tried first, so "**" is not lexed as two '*' tokens.
    if ((c == '*' && n == '*') || (c == '/' && n == '/') ||
        (n == '=' && (c == '=' || c == '!' || c == '<' || c == '>'))) {
      push(Tok::Op, src_.substr(pos_, 2), static_cast<std::uint8_t>(classify_op(c, true)));
      pos_ += 2;
      return;
    }
    // A '!' that is not followed by '=' is rejected here as well.
    if (!is_operator(c)) {
      fail(std::string("unexpected char '") + c + "'", line_);
    }
    // Only brackets change depth, which expression uses to tell a closing '}' from the end of a
    // print tag.
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    push(Tok::Op, std::string_view(s_ + pos_, 1), static_cast<std::uint8_t>(classify_op(c, false)));
    ++pos_;
  }


  // After "{% raw %}": everything up to "{% endraw %}" is text.
  void raw_section() {
    // Only a '-' on the raw opener affects the raw text. Both flags are cleared because the endraw
    // tag governs the text after the section, so the newline after "{% raw %}" is kept even under
    // trim_blocks.
    const bool strip_start = strip_next_;
    strip_next_ = trim_newline_ = false;
    std::size_t search = pos_;
    while (true) {
      // A "{%" that does not form a complete endraw tag is part of the raw text, and the search
      // resumes two bytes later. Spaces around endraw are optional: both "{%endraw%}" and "{%-
      // endraw -%}" end the section.
      const std::size_t tag = src_.find("{%", search);
      if (tag == std::string_view::npos) fail("missing end of raw directive", line_);
      std::size_t p = tag + 2;
      char open_mod = '\0';
      if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) open_mod = src_[p++];
      while (p < src_.size() && is_space(src_[p])) ++p;
      // substr clamps at the end of the source, so a short tail compares unequal instead of
      // reading past the end.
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
      // Lines are counted through the endraw tag so line_ is right for what follows, while the
      // Data token keeps the line the raw text started on.
      line_ += count_newlines(src_.substr(pos_, p + 2 - pos_));
      if (strip_start) data = strip_leading_ws(data);
      // The endraw opener's modifier treats the raw text like the text before any other block tag:
      // '-' strips trailing whitespace, and no modifier applies lstrip_blocks.
      if (open_mod == '-') data = strip_trailing_ws(data);
      else if (open_mod != '+') data = lstrip_block(data, tag);
      if (!data.empty()) tokens_.push_back({Tok::Data, 0, start_line, data});
      pos_ = p + 2;
      // The endraw tag's closing modifier sets the flags for the text after it, as end_delimiter
      // does for other block tags.
      strip_next_ = close_mod == '-';
      trim_newline_ = close_mod != '+';
      return;
    }
  }

  // Views the caller's string, and every token text points into it.
  std::string_view src_;
  const char* s_;  // src_.data(), NUL-terminated
  std::size_t pos_ = 0;
  int line_ = 1;
  bool strip_next_ = false;    // previous tag ended with "-"
  bool trim_newline_ = false;  // previous tag was a block or comment (trim_blocks)
  std::vector<Token> tokens_;
};

}  // namespace

// Names only the keywords that open or close block statements. Any other Kw, including Kw::None,
// yields an empty view.
std::string_view keyword_text(Kw kw) {
  switch (kw) {
    case Kw::If: return "if";
    case Kw::Elif: return "elif";
    case Kw::Else: return "else";
    case Kw::Endif: return "endif";
    case Kw::For: return "for";
    case Kw::Endfor: return "endfor";
    case Kw::Set: return "set";
    case Kw::Endset: return "endset";
    case Kw::Macro: return "macro";
    case Kw::Endmacro: return "endmacro";
    case Kw::Call: return "call";
    case Kw::Endcall: return "endcall";
    case Kw::Filter: return "filter";
    case Kw::Endfilter: return "endfilter";
    case Kw::With: return "with";
    case Kw::Endwith: return "endwith";
    case Kw::Block: return "block";
    case Kw::Endblock: return "endblock";
    default: return {};
  }
}

// Each call uses a fresh Lexer. The returned tokens refer into source, which must stay alive and
// unchanged while they are used.
std::vector<Token> lex(const std::string& source) { return Lexer(source).run(); }

}  // namespace tessil::jinja
