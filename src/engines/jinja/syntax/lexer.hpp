// Lexer of the Jinja engine (internal): template source -> token list.
//
// Hand-written, one pass, no regular expressions. It applies the
// environment's whitespace rules while splitting text from tags: trim_blocks
// (the newline after a block or comment tag is dropped), lstrip_blocks
// (blanks before a block or comment tag at the start of a line are dropped),
// the `-` / `+` modifiers, comments and `{% raw %}` sections. Newlines in the
// source must already be normalised to "\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

// Operators, numbered by the lexer so the parser compares bytes, not texts.
enum class Op : std::uint8_t {
  None,
  Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Tilde,
  LParen, RParen, LBracket, RBracket, LBrace, RBrace,
  Comma, Dot, Colon, Pipe, Assign,
  Eq, Ne, Lt, Le, Gt, Ge,
};

// Names the parser treats specially (statement tags, operators spelt as
// words, literals, names the interpreter binds). Anything else is Kw::None.
// Numbered apart from Op, so one byte compare tells both kind and value.
enum class Kw : std::uint8_t {
  None,
  If = 64, Elif, Else, Endif, For, Endfor, In, Not, And, Or, Is, Recursive,
  Set, Endset, Macro, Endmacro, Call, Endcall, Filter, Endfilter, With, Endwith,
  Block, Endblock, Break, Continue, Scoped, Required, Raw,
  True, False, None_,  // "true" / "True" and so on
  Loop, Varargs, Kwargs, Caller,
};

// Source spelling of a statement keyword, for error messages.
std::string_view keyword_text(Kw kw);

// The code of a Tok::String whose literal holds a backslash: the parser
// decodes only those. Neither an Op nor a Kw, so is(Op) / is(Kw) stay false.
constexpr std::uint8_t kHasEscapes = 0xFF;

struct Token {  // 24 bytes: the line fills the gap before the text
  Tok type;
  std::uint8_t code;  // an Op for Tok::Op, a Kw for Tok::Name, kHasEscapes or 0 for Tok::String, else 0
  int line;
  std::string_view text;

  bool is(Op op) const { return code == static_cast<std::uint8_t>(op); }
  bool is(Kw kw) const { return code == static_cast<std::uint8_t>(kw); }
  Kw kw() const { return type == Tok::Name ? static_cast<Kw>(code) : Kw::None; }
};

// The tokens of one template, ending with Tok::Eof twice: a parser at the
// end may look one token ahead without checking. Plain storage written
// through a raw cursor: the scanner's inner loop keeps the cursor and the
// limit in registers instead of going through a vector's bookkeeping. The
// storage of a finished list is kept for the thread's next one (up to a
// size): templates given as text are parsed on every render call.
class TokenList {
 public:
  TokenList() = default;
  TokenList(const TokenList&) = delete;
  TokenList& operator=(const TokenList&) = delete;
  TokenList(TokenList&& other) noexcept;
  TokenList& operator=(TokenList&& other) noexcept;
  ~TokenList();

  const Token* data() const { return data_; }
  Token* data() { return data_; }
  std::size_t size() const { return size_; }
  const Token& operator[](std::size_t i) const { return data_[i]; }

  // For the lexer: storage for at least `capacity` tokens; the cursor is the
  // next free slot.
  Token* reserve(std::size_t capacity);
  Token* limit() const { return data_ + capacity_; }
  // Doubles the storage; returns `cursor` moved into the new storage.
  Token* grow(Token* cursor);
  void finish(Token* cursor) { size_ = static_cast<std::size_t>(cursor - data_); }

 private:
  Token* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Throws RenderError on malformed input (unterminated tag, string, comment).
// Tokens point into `source`. The byte after `source` must be readable and
// NUL (as after a std::string): the scanner relies on it to stop.
TokenList lex(std::string_view source);

}  // namespace tessil::jinja
