// The Jinja lexer: template source to tokens, in one pass.
#include "engines/jinja/syntax/lexer.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <new>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/syntax/byte_scan.hpp"

namespace tessil::jinja {
namespace {

// Character classes by table: the scanner asks for every byte of every tag.
enum CharClass : unsigned char { kSpace = 1, kBlank = 2, kDigit = 4 };

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : std::string_view(" \t\n\r\f\v")) t[c] |= kSpace;
  for (unsigned char c : std::string_view(" \t\f\v")) t[c] |= kBlank;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit;
  return t;
}
constexpr std::array<unsigned char, 256> kClasses = make_classes();

bool has_class(char c, unsigned char cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }
bool is_space(char c) { return has_class(c, kSpace); }
bool is_blank(char c) { return has_class(c, kBlank); }
bool is_digit(char c) { return has_class(c, kDigit); }

// What the tag scanner does with the byte at the start of a token: one table
// lookup and one switch per token. Bytes with no action (kBad) are either the
// terminating NUL or a character no token starts with.
enum Action : unsigned char {
  kBad,
  kSkip,       // blank other than a newline
  kNewline,
  kName,
  kNumber,
  kQuote,
  kOpen,       // ( [ {
  kClose,      // ) ]
  kRBrace,     // } (may end a print tag)
  kPercent,    // % (may end a block tag)
  kMinus,      // - (may be the modifier of the end delimiter)
  kPlus,       // + (likewise, in block tags)
  kSingle,     // an operator of one byte only: ~ , . : |
  kMaybeTwo,   // * / = < > ! : the operator may have a second byte
};

constexpr std::array<Action, 256> make_actions() {
  std::array<Action, 256> t{};
  for (unsigned char c : std::string_view(" \t\r\f\v")) t[c] = kSkip;
  t['\n'] = kNewline;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kName;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kName;
  t['_'] = kName;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNumber;
  t['\''] = t['"'] = kQuote;
  t['('] = t['['] = t['{'] = kOpen;
  t[')'] = t[']'] = kClose;
  t['}'] = kRBrace;
  t['%'] = kPercent;
  t['-'] = kMinus;
  t['+'] = kPlus;
  for (unsigned char c : std::string_view("~,.:|")) t[c] = kSingle;
  for (unsigned char c : std::string_view("*/=<>!")) t[c] = kMaybeTwo;
  return t;
}
constexpr std::array<Action, 256> kActions = make_actions();

constexpr std::array<bool, 256> make_name_chars() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['_'] = true;
  return t;
}
constexpr std::array<bool, 256> kNameChars = make_name_chars();

// Keywords by a perfect hash over the first two bytes, the last byte and the
// length (collision-free for this word list, checked at compile time below).
// An ordinary name then costs one hash and one length compare.
struct Keyword {
  std::uint8_t size = 0;
  Kw kw = Kw::None;
  char text[16] = {};  // zero-padded, so fixed-width loads stay inside
};

constexpr std::size_t kKeywordSlots = 128;

constexpr std::size_t keyword_slot(unsigned char b0, unsigned char b1, unsigned char last, std::size_t size) {
  return (b0 * 2u + b1 * 8u + last * 15u + size * 4u) & (kKeywordSlots - 1);
}

struct KeywordTable {
  std::array<Keyword, kKeywordSlots> slots{};
  bool collision = false;
};

constexpr KeywordTable make_keywords() {
  struct Entry {
    std::string_view text;
    Kw kw;
  };
  constexpr Entry kWords[] = {
      {"if", Kw::If},           {"elif", Kw::Elif},         {"else", Kw::Else},
      {"endif", Kw::Endif},     {"for", Kw::For},           {"endfor", Kw::Endfor},
      {"in", Kw::In},           {"not", Kw::Not},           {"and", Kw::And},
      {"or", Kw::Or},           {"is", Kw::Is},             {"recursive", Kw::Recursive},
      {"set", Kw::Set},         {"endset", Kw::Endset},     {"macro", Kw::Macro},
      {"endmacro", Kw::Endmacro}, {"call", Kw::Call},       {"endcall", Kw::Endcall},
      {"filter", Kw::Filter},   {"endfilter", Kw::Endfilter}, {"with", Kw::With},
      {"endwith", Kw::Endwith}, {"block", Kw::Block},       {"endblock", Kw::Endblock},
      {"break", Kw::Break},     {"continue", Kw::Continue}, {"scoped", Kw::Scoped},
      {"required", Kw::Required}, {"raw", Kw::Raw},         {"true", Kw::True},
      {"True", Kw::True},       {"false", Kw::False},       {"False", Kw::False},
      {"none", Kw::None_},      {"None", Kw::None_},        {"loop", Kw::Loop},
      {"varargs", Kw::Varargs}, {"kwargs", Kw::Kwargs},     {"caller", Kw::Caller},
  };
  KeywordTable t;
  for (const Entry& e : kWords) {
    const std::size_t n = e.text.size();
    Keyword& k = t.slots[keyword_slot(static_cast<unsigned char>(e.text[0]), static_cast<unsigned char>(e.text[1]),
                                      static_cast<unsigned char>(e.text[n - 1]), n)];
    if (k.size != 0) t.collision = true;
    k.size = static_cast<std::uint8_t>(n);
    k.kw = e.kw;
    for (std::size_t i = 0; i < n; ++i) k.text[i] = e.text[i];
  }
  return t;
}
constexpr KeywordTable kKeywords = make_keywords();

// Bit n of entry c is set when some keyword starts with byte c and has n
// bytes: most ordinary names are turned away by this one lookup.
constexpr std::array<std::uint16_t, 256> make_keyword_lengths() {
  std::array<std::uint16_t, 256> t{};
  for (const Keyword& k : kKeywords.slots)
    if (k.size != 0) t[static_cast<unsigned char>(k.text[0])] |= static_cast<std::uint16_t>(1u << k.size);
  return t;
}
constexpr std::array<std::uint16_t, 256> kKeywordLengths = make_keyword_lengths();
static_assert(!kKeywords.collision, "keyword hash has a collision: pick other multipliers");
static_assert(kHasEscapes > static_cast<std::uint8_t>(Kw::Caller), "a string's code must not read as a keyword");

template <class T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the `n` bytes at `a` equal those at `b`, for 2 <= n <= 16, by two
// overlapping loads of the widest size that fits.
bool same_short(const char* a, const char* b, std::size_t n) {
  if (n >= 8) return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
                    load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
  if (n >= 4) return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
                    load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
  return load<std::uint16_t>(a) == load<std::uint16_t>(b) && load<std::uint16_t>(a + n - 2) == load<std::uint16_t>(b + n - 2);
}

Kw classify_name(const char* s, std::size_t n) {
  if (n > 15 || ((kKeywordLengths[static_cast<unsigned char>(s[0])] >> n) & 1) == 0) return Kw::None;
  const Keyword& k = kKeywords.slots[keyword_slot(static_cast<unsigned char>(s[0]), static_cast<unsigned char>(s[1]),
                                                  static_cast<unsigned char>(s[n - 1]), n)];
  return k.size == n && same_short(s, k.text, n) ? k.kw : Kw::None;
}

// The operator of the two bytes starting with `c` (** // == != <= >=).
Op two_byte_op(char c) {
  switch (c) {
    case '*': return Op::Pow;
    case '/': return Op::FloorDiv;
    case '=': return Op::Eq;
    case '!': return Op::Ne;
    case '<': return Op::Le;
    default: return Op::Ge;
  }
}

// The one-byte operator of each byte that is one, by table: the scanner
// looks it up for every bracket, comma, dot and pipe.
constexpr std::array<Op, 256> make_single_ops() {
  std::array<Op, 256> t{};
  t['+'] = Op::Add;
  t['-'] = Op::Sub;
  t['*'] = Op::Mul;
  t['/'] = Op::Div;
  t['%'] = Op::Mod;
  t['~'] = Op::Tilde;
  t['('] = Op::LParen;
  t[')'] = Op::RParen;
  t['['] = Op::LBracket;
  t[']'] = Op::RBracket;
  t['{'] = Op::LBrace;
  t['}'] = Op::RBrace;
  t[','] = Op::Comma;
  t['.'] = Op::Dot;
  t[':'] = Op::Colon;
  t['|'] = Op::Pipe;
  t['='] = Op::Assign;
  t['<'] = Op::Lt;
  t['>'] = Op::Gt;
  return t;
}
constexpr std::array<Op, 256> kSingleOps = make_single_ops();

Op single_op(char c) { return kSingleOps[static_cast<unsigned char>(c)]; }

// Set bits, for masks with few of them (the newlines of a block of text):
// no popcount instruction is assumed.
int bits(unsigned mask) {
  int n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

int count_newlines(std::string_view s) {
  const char* p = s.data();
  const std::size_t size = s.size();
  std::size_t i = 0;
  int n = 0;
  for (; i + scan::kBlock <= size; i += scan::kBlock) n += bits(scan::equal(p + i, '\n'));
  for (; i < size; ++i) n += p[i] == '\n';
  return n;
}

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src), s_(src.data()) {
    out_ = tokens_.reserve(src.size() / 4 + 16);
  }

  TokenList run() {
    // The text between tags is handled here, with the cursor, the line and
    // the flags of the previous tag in locals: a token's code is a byte,
    // whose store may alias any member, so state kept in members would be
    // reloaded after every token. The members are brought up to date only
    // around the scanners of a tag's inside.
    const char* const s = s_;
    const std::size_t size = src_.size();
    std::size_t pos = 0;
    int line = 1;
    bool strip_next = false;
    bool trim_newline = false;
    auto sync_out = [&] {
      pos_ = pos;
      line_ = line;
      strip_next_ = strip_next;
      trim_newline_ = trim_newline;
    };
    auto sync_in = [&] {
      pos = pos_;
      line = line_;
      strip_next = strip_next_;
      trim_newline = trim_newline_;
    };
    while (pos < size) {
      int newlines = 0;
      const std::size_t tag = find_tag(s, size, pos, newlines);
      // The text in [pos, tag), after the whitespace rules of the tags on
      // both sides of it.
      const char* begin = s + pos;
      const char* end = s + tag;
      const int start_line = line;
      line += newlines;
      if (trim_newline && begin != end && *begin == '\n') ++begin;
      if (strip_next) begin = strip_leading_ws(begin, end);
      trim_newline = strip_next = false;
      if (tag < size) {
        // A tag opener has two bytes: its modifier is at most the NUL.
        const char kind = s[tag + 1];
        const char modifier = s[tag + 2];
        if (modifier == '-') {
          end = skip_back(begin, end, false);
        } else if ((kind == '%' || kind == '#') && modifier != '+') {
          end = lstrip_block(begin, end);
        }
      }
      if (begin != end) push(Tok::Data, std::string_view(begin, static_cast<std::size_t>(end - begin)), 0, start_line);
      if (tag == size) break;
      const char kind = s[tag + 1];
      pos = tag + 2;
      if (kind == '#') {
        sync_out();
        comment(tag);
        sync_in();
      } else {
        // One call site for both kinds of tag, so that the tag scanner is
        // inlined here: a call per tag cost as much as its shorter tags.
        const bool block = kind == '%';
        // "+" after "{{" is no operator but a marker, as after "{%", where
        // it keeps the line's indentation (a print tag's is always kept).
        if (s[pos] == '-' || s[pos] == '+') ++pos;  // the NUL at the end
        push(block ? Tok::BlockBegin : Tok::VarBegin, std::string_view(s + tag, 2), 0, line);
        sync_out();
        expression(block);
        // "{% raw %}": the tag's last tokens are the name and the end, and
        // the one before is its opener (a tag's only BlockBegin). A tag has
        // at least two tokens, and one more when the name is there.
        if (block && out_[-2].is(Kw::Raw) && out_[-3].type == Tok::BlockBegin) {
          out_ -= 3;
          raw_section();
        }
        sync_in();
      }
    }
    line_ = line;
    // Where the source ends, for error columns; twice, so that a look at
    // the token after the end needs no bounds check (see TokenList).
    push(Tok::Eof, std::string_view(s_ + src_.size(), 0));
    push(Tok::Eof, std::string_view(s_ + src_.size(), 0));
    tokens_.finish(out_);
    return std::move(tokens_);
  }

 private:
  // Position of the next "{{", "{%" or "{#" at or after `from`, or the end,
  // and the number of newlines before it: one pass over the text instead
  // of a search and a count.
  static std::size_t find_tag(const char* s, std::size_t size, std::size_t from, int& newlines) {
    std::size_t at = from;
    int n = 0;
    // The byte after a '{' is readable even at the end: the terminating NUL,
    // which opens no tag.
    for (; at + scan::kBlock <= size; at += scan::kBlock) {
      const char* block = s + at;
      const unsigned lines = scan::equal(block, '\n');
      for (unsigned braces = scan::equal(block, '{'); braces != 0; braces &= braces - 1) {
        const int i = scan::lowest(braces);
        const char next = block[i + 1];
        if (next == '{' || next == '%' || next == '#') {
          newlines = n + bits(lines & ((1u << i) - 1));
          return at + static_cast<std::size_t>(i);
        }
      }
      n += bits(lines);
    }
    for (; at < size; ++at) {
      const char c = s[at];
      if (c == '\n') {
        ++n;
      } else if (c == '{') {
        const char next = s[at + 1];
        if (next == '{' || next == '%' || next == '#') break;
      }
    }
    newlines = n;
    return at;
  }

  // lstrip_blocks: the end of the text [begin, end) before a tag, without
  // the blanks before the tag when only blanks separate it from the start
  // of its line (or of the template).
  const char* lstrip_block(const char* begin, const char* end) const {
    const char* const kept = skip_back(begin, end, true);
    return kept == s_ || kept[-1] == '\n' ? kept : end;
  }

  // The first byte of [p, end) that is no white space, or `end`.
  const char* strip_leading_ws(const char* p, const char* const end) const {
    // Blocks may reach past `end` (but not past the terminating NUL): bytes
    // beyond it are counted as the end of the white space.
    while (p < end) {
      if (s_ + src_.size() + 1 - p < scan::kBlock) {
        while (p < end && is_space(*p)) ++p;
        break;
      }
      unsigned other = ~scan::spaces(p) & scan::kAll;
      if (end - p < scan::kBlock) other |= scan::kAll & ~((1u << (end - p)) - 1);
      if (other != 0) {
        p += scan::lowest(other);
        break;
      }
      p += scan::kBlock;
    }
    return p;
  }

  // The start of the white space (blanks only when `blanks`) that ends at
  // `end`, going back no further than `begin`. Blocks may start before
  // `begin` (but not before the source): bytes before it stop the scan.
  const char* skip_back(const char* begin, const char* end, bool blanks) const {
    while (end > begin) {
      if (end - s_ < scan::kBlock) {
        while (end > begin && (blanks ? is_blank(end[-1]) : is_space(end[-1]))) --end;
        break;
      }
      const char* const block = end - scan::kBlock;
      unsigned other = ~(blanks ? scan::blanks(block) : scan::spaces(block)) & scan::kAll;
      if (begin > block) other |= (1u << (begin - block)) - 1;
      if (other != 0) return block + scan::highest(other) + 1;
      end = block;
    }
    return end;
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

  void push(Tok type, std::string_view text, std::uint8_t code = 0) { push(type, text, code, line_); }
  void push(Tok type, std::string_view text, std::uint8_t code, int line) {
    if (out_ == tokens_.limit()) out_ = tokens_.grow(out_);
    *out_++ = Token{type, code, line, text};
  }

  // Tokens of one tag up to and including its end delimiter.
  // The scanning loops need no bounds checks: they stop at the terminating
  // NUL (s_[size]), which starts no token and belongs to no name. A NUL
  // inside the source stops them too; kBad sorts that out.
  [[gnu::always_inline]] void expression(bool block) {
    int depth = 0;
    // Cursor, line and token output live in locals: stores of tokens could
    // alias the members, which would force reloads after every token.
    const char* p = s_ + pos_;
    const char* const readable_end = s_ + src_.size() + 1;  // the terminating NUL included
    int line = line_;
    Token* out = out_;
    Token* limit = tokens_.limit();
    auto emit_at = [&](Tok type, const char* start, std::size_t size, std::uint8_t code, int at_line) {
      if (__builtin_expect(out == limit, 0)) {
        out = tokens_.grow(out);
        limit = tokens_.limit();
      }
      *out++ = Token{type, code, at_line, std::string_view(start, size)};
    };
    auto emit = [&](Tok type, const char* start, std::size_t size, std::uint8_t code) {
      emit_at(type, start, size, code, line);
    };
    auto emit_op = [&](Op op, std::size_t size) {
      emit(Tok::Op, p, size, static_cast<std::uint8_t>(op));
      p += size;
      p += *p == ' ';  // as after a name
    };
    // Hands the cursor back to the members, for the out-of-line scanners.
    auto sync_out = [&] {
      pos_ = static_cast<std::size_t>(p - s_);
      line_ = line;
      out_ = out;
    };
    auto sync_in = [&] {
      p = s_ + pos_;
      line = line_;
      out = out_;
      limit = tokens_.limit();
    };
    // Recognises "}}" / "%}" at `p + skip`, after a modifier when skip is 1.
    auto at_end = [&](std::size_t skip) {
      return depth == 0 && p[skip] == (block ? '%' : '}') && p[skip + 1] == '}';
    };
    auto finish = [&](char modifier) {
      const std::size_t size = modifier == '\0' ? 2 : 3;
      emit(block ? Tok::BlockEnd : Tok::VarEnd, p, size, 0);
      p += size;
      strip_next_ = modifier == '-';
      trim_newline_ = block && modifier != '+';
      sync_out();
    };
    p += *p == ' ';  // the blank after the tag's opening
    while (true) {
      const char c = *p;
      switch (kActions[static_cast<unsigned char>(c)]) {
        case kSkip: ++p; break;
        case kNewline:
          ++line;
          ++p;
          break;
        case kName: {
          const char* start = p;
          ++p;
          // Most names are short: a few table lookups find their end for
          // less than the setup of a block scan. The NUL stops them.
          for (int i = 0; i < 7 && kNameChars[static_cast<unsigned char>(*p)]; ++i) ++p;
          while (kNameChars[static_cast<unsigned char>(*p)]) {
            if (readable_end - p < scan::kBlock) {
              while (kNameChars[static_cast<unsigned char>(*p)]) ++p;
              break;
            }
            const unsigned other = ~scan::name_chars(p) & scan::kAll;
            if (other != 0) {
              p += scan::lowest(other);
              break;
            }
            p += scan::kBlock;
          }
          const auto size = static_cast<std::size_t>(p - start);
          emit(Tok::Name, start, size, static_cast<std::uint8_t>(classify_name(start, size)));
          p += *p == ' ';  // the usual single blank after a name, without a round of the switch
          break;
        }
        case kNumber:
          sync_out();
          number();
          sync_in();
          break;
        case kQuote: {
          // Scanned here rather than by a member function: strings are the
          // second most common token, and handing the cursor over cost
          // more than the scan of a short one.
          const char* const start = p;
          const char* const end = readable_end - 1;
          const int start_line = line;
          bool escapes = false;
          ++p;
          while (true) {
            // A block at a time, straight to the next byte that matters.
            if (end - p >= scan::kBlock) {
              const unsigned special = scan::equal_any(p, c, '\\', '\n');
              if (special == 0) {
                p += scan::kBlock;
                continue;
              }
              p += scan::lowest(special);
            } else if (p >= end) {
              break;
            }
            if (*p == c) break;
            if (*p == '\\') {
              escapes = true;
              if (end - p > 1) ++p;
            }
            line += *p == '\n';
            ++p;
          }
          if (p >= end) fail("unexpected end of string", start_line, start);
          ++p;
          emit_at(Tok::String, start, static_cast<std::size_t>(p - start), escapes ? kHasEscapes : 0, start_line);
          p += *p == ' ';
          break;
        }
        case kOpen:
          ++depth;
          emit_op(single_op(c), 1);
          break;
        case kClose:
          --depth;
          emit_op(single_op(c), 1);
          break;
        case kRBrace:
          if (!block && at_end(0)) return finish('\0');
          --depth;
          emit_op(Op::RBrace, 1);
          break;
        case kPercent:
          if (block && at_end(0)) return finish('\0');
          emit_op(Op::Mod, 1);
          break;
        case kMinus:
          if (at_end(1)) return finish('-');
          emit_op(Op::Sub, 1);
          break;
        case kPlus:
          if (block && at_end(1)) return finish('+');
          emit_op(Op::Add, 1);
          break;
        case kSingle: emit_op(single_op(c), 1); break;
        case kMaybeTwo: {
          const char n = p[1];  // the terminating NUL at the end
          if ((c == '*' && n == '*') || (c == '/' && n == '/') || (n == '=' && c != '*' && c != '/')) {
            emit_op(two_byte_op(c), 2);
          } else if (c == '!') {
            bad_char(p, line);
          } else {
            emit_op(single_op(c), 1);
          }
          break;
        }
        case kBad: bad_char(p, line);
        default: __builtin_unreachable();  // every Action has its case: no range check
      }
    }
  }

  [[noreturn, gnu::cold]] void bad_char(const char* p, int line) const {
    if (static_cast<std::size_t>(p - s_) >= src_.size()) fail("unexpected end of template", line, p);
    fail(std::string("unexpected char '") + *p + "'", line, p);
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
      const char* begin = s_ + pos_;
      const char* end = s_ + tag;
      const int start_line = line_;
      line_ += count_newlines(src_.substr(pos_, p + 2 - pos_));
      if (strip_start) begin = strip_leading_ws(begin, end);
      if (open_mod == '-') end = skip_back(begin, end, false);
      else if (open_mod != '+') end = lstrip_block(begin, end);
      if (begin != end) push(Tok::Data, std::string_view(begin, static_cast<std::size_t>(end - begin)), 0, start_line);
      pos_ = p + 2;
      strip_next_ = close_mod == '-';
      trim_newline_ = close_mod != '+';
      return;
    }
  }

  std::string_view src_;
  const char* s_;  // src_.data(), NUL-terminated
  std::size_t pos_ = 0;
  int line_ = 1;
  bool strip_next_ = false;    // previous tag ended with "-"
  bool trim_newline_ = false;  // previous tag was a block or comment (trim_blocks)
  TokenList tokens_;
  Token* out_ = nullptr;  // next free slot of tokens_
};

}  // namespace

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

TokenList::TokenList(TokenList&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TokenList& TokenList::operator=(TokenList&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

namespace {

// The storage of the thread's last token list, while no list uses it.
struct SpareTokens {
  Token* data = nullptr;
  std::size_t capacity = 0;
  SpareTokens() = default;
  SpareTokens(const SpareTokens&) = delete;  // owns `data`
  SpareTokens& operator=(const SpareTokens&) = delete;
  ~SpareTokens() { std::free(data); }
};
thread_local SpareTokens t_spare;

// Larger storage goes back to the allocator: one huge template should not
// keep its memory for the thread's life.
constexpr std::size_t kMaxSpare = (std::size_t{256} << 10) / sizeof(Token);

}  // namespace

TokenList::~TokenList() {
  if (data_ == nullptr) return;
  SpareTokens& spare = t_spare;
  if (capacity_ <= kMaxSpare && capacity_ > spare.capacity) {
    std::free(spare.data);
    spare.data = std::exchange(data_, nullptr);
    spare.capacity = capacity_;
  } else {
    std::free(data_);
  }
}

Token* TokenList::reserve(std::size_t capacity) {
  std::free(data_);
  data_ = nullptr;
  SpareTokens& spare = t_spare;
  if (spare.capacity >= capacity) {
    data_ = std::exchange(spare.data, nullptr);
    capacity = std::exchange(spare.capacity, 0);
  } else {
    data_ = static_cast<Token*>(std::malloc(capacity * sizeof(Token)));
    if (data_ == nullptr) throw std::bad_alloc();
  }
  size_ = 0;
  capacity_ = capacity;
  return data_;
}

Token* TokenList::grow(Token* cursor) {
  const std::size_t used = static_cast<std::size_t>(cursor - data_);
  const std::size_t capacity = capacity_ * 2 + 16;
  auto* moved = static_cast<Token*>(std::realloc(data_, capacity * sizeof(Token)));  // Token is trivially copyable
  if (moved == nullptr) throw std::bad_alloc();
  data_ = moved;
  capacity_ = capacity;
  return data_ + used;
}

TokenList lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace tessil::jinja
