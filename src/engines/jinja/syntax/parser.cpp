// The Jinja parser: tokens to the syntax tree, names resolved once.
#include "engines/jinja/syntax/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "engines/jinja/builtins/names.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/internal/render_scope.hpp"

namespace tessil::jinja {
namespace {

std::string describe(const Token& t) {
  switch (t.type) {
    case Tok::Eof: return "end of template";
    case Tok::VarEnd: return "end of print statement";
    case Tok::BlockEnd: return "end of statement block";
    case Tok::Data: return "template data";
    default: return "'" + std::string(t.text) + "'";
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 of `cp` (at most U+10FFFF, no surrogate) at `out`; returns the end.
char* put_utf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Decodes the Python-style escapes of a string literal body to `out`;
// returns the end of what it wrote. Text between escapes is copied a run at
// a time. The decoded text is never longer than the body (each escape is at
// least as long as what it stands for: \xHH 4 bytes for 2 at most, \uHHHH
// 6 for 3, \UHHHHHHHH 10 for 4, \ooo 4 for 2), so a buffer of the body's
// size is enough and the parser decodes straight into its arena.
char* decode_escapes(std::string_view body, char* out, int line) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    const std::size_t escape = body.find('\\', i);
    // A backslash that ends the body stays as it is.
    if (escape == std::string_view::npos || escape + 1 >= body.size()) {
      std::memcpy(out, body.data() + i, body.size() - i);
      return out + (body.size() - i);
    }
    std::memcpy(out, body.data() + i, escape - i);
    out += escape - i;
    i = escape + 1;
    const char e = body[i];
    switch (e) {
      case 'n': *out++ = '\n'; break;
      case 't': *out++ = '\t'; break;
      case 'r': *out++ = '\r'; break;
      case 'b': *out++ = '\b'; break;
      case 'f': *out++ = '\f'; break;
      case 'v': *out++ = '\v'; break;
      case 'a': *out++ = '\a'; break;
      case '\\': *out++ = '\\'; break;
      case '\'': *out++ = '\''; break;
      case '"': *out++ = '"'; break;
      case '\n': break;  // line continuation
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n >= body.size()) fail("truncated escape in string literal", line);
        char32_t cp = 0;
        for (std::size_t k = 1; k <= n; ++k) {
          const int h = hex_value(body[i + k]);
          if (h < 0) fail("truncated escape in string literal", line);
          cp = cp * 16 + static_cast<char32_t>(h);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        out = put_utf8(out, cp);
        i += n;
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
            v = v * 8 + (body[++i] - '0');
          out = put_utf8(out, static_cast<char32_t>(v));
        } else {
          *out++ = '\\';
          *out++ = e;
        }
    }
  }
  return out;
}

[[noreturn, gnu::cold, gnu::noinline]] void too_deep(int line) { fail("template nesting too deep", line); }

// Source spelling of an operator, for error messages.
std::string_view op_text(Op op) {
  static constexpr std::string_view kTexts[] = {"",  "+", "-", "*", "/", "//", "%", "**", "~", "(", ")", "[", "]",
                                                "{", "}", ",", ".", ":", "|", "=",  "==", "!=", "<", "<=", ">", ">="};
  return kTexts[static_cast<std::size_t>(op)];
}

// The end tags a body stops at, one bit per keyword: a tag name is checked
// with one test instead of a loop over the list.
class EndTags {
  static constexpr unsigned kFirst = static_cast<unsigned>(Kw::If);
  static_assert(static_cast<unsigned>(Kw::Caller) - kFirst < 64, "keywords must fit in the bits");

 public:
  constexpr EndTags(std::initializer_list<Kw> kws) {
    for (Kw k : kws) bits_ |= std::uint64_t{1} << (static_cast<unsigned>(k) - kFirst);
  }
  bool has(std::uint8_t code) const {
    const unsigned i = code - kFirst;  // wraps for codes below the keywords
    return i < 64 && ((bits_ >> i) & 1) != 0;
  }
  bool empty() const { return bits_ == 0; }
  // "'a' or 'b'", in keyword order (the order the callers list them in).
  std::string describe() const {
    std::string text;
    for (unsigned i = 0; i < 64; ++i)
      if ((bits_ >> i) & 1)
        text += cat({text.empty() ? "'" : " or '", keyword_text(static_cast<Kw>(kFirst + i)), "'"});
    return text;
  }

 private:
  std::uint64_t bits_ = 0;
};

// The parser's working lists (open loops, macros and statements; the items
// of an if, a call, a comparison or a literal being parsed): inline storage
// for the usual sizes, so that a small template's parse allocates nothing
// for them; the heap beyond. Plain values only. The inline slots are raw
// storage: a list costs three pointers to set up, whatever its items.
template <class T, std::size_t N>
class Stack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Stack() : begin_(inline_data()), end_(begin_), limit_(begin_ + N) {}
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  bool empty() const { return end_ == begin_; }
  T* data() { return begin_; }
  const T* data() const { return begin_; }
  T& back() { return end_[-1]; }
  void push_back(T value) {
    if (end_ == limit_) [[unlikely]]
      grow();
    ::new (static_cast<void*>(end_++)) T(value);
  }
  void pop_back() { --end_; }
  void truncate(std::size_t n) { end_ = begin_ + n; }

 private:
  T* inline_data() { return std::launder(reinterpret_cast<T*>(storage_)); }

  [[gnu::noinline]] void grow() {
    const std::size_t used = size();
    auto bigger = std::make_unique_for_overwrite<T[]>(used * 2);
    std::copy(begin_, end_, bigger.get());
    heap_ = std::move(bigger);
    begin_ = heap_.get();
    end_ = begin_ + used;
    limit_ = begin_ + used * 2;
  }

  alignas(T) unsigned char storage_[N * sizeof(T)];
  T* begin_;
  T* end_;
  T* limit_;
  std::unique_ptr<T[]> heap_;
};

using Targets = Stack<std::uint32_t, 4>;

// Numbers of the filter (or test) names met so far in this template. A
// template uses a handful of them over and over, and the registry lookup
// compares the name with every entry.
class NameCache {
 public:
  int find(std::string_view name, int (*lookup)(std::string_view)) {
    for (const Entry& e : entries_)
      if (e.name.size() == name.size() && std::memcmp(e.name.data(), name.data(), name.size()) == 0) return e.id;
    const int id = lookup(name);
    if (id >= 0) entries_.push_back({name, id});
    return id;
  }

 private:
  struct Entry {
    std::string_view name;
    int id;
  };
  SmallVector<Entry, 16> entries_;
};

struct ArithOp {
  int level = 0;  // 0: the token is no arithmetic operator
  BinOp op = BinOp::Add;
};

// Arithmetic operators by token code (see Parser::parse_arith).
constexpr std::array<ArithOp, 256> make_arith_table() {
  std::array<ArithOp, 256> t{};
  auto set = [&](Op code, int level, BinOp op) { t[static_cast<std::uint8_t>(code)] = {level, op}; };
  set(Op::Add, 1, BinOp::Add);
  set(Op::Sub, 1, BinOp::Sub);
  set(Op::Tilde, 2, BinOp::Concat);
  set(Op::Mul, 3, BinOp::Mul);
  set(Op::Div, 3, BinOp::Div);
  set(Op::FloorDiv, 3, BinOp::FloorDiv);
  set(Op::Mod, 3, BinOp::Mod);
  set(Op::Pow, 4, BinOp::Pow);
  return t;
}
constexpr std::array<ArithOp, 256> kArith = make_arith_table();

// Token codes that continue an operand: postfix operators, and what a
// filter chain accepts. One lookup each skips both loops for a bare operand.
constexpr std::array<bool, 256> make_code_set(std::initializer_list<std::uint8_t> codes) {
  std::array<bool, 256> t{};
  for (std::uint8_t c : codes) t[c] = true;
  return t;
}
constexpr auto code(Op op) { return static_cast<std::uint8_t>(op); }
constexpr auto code(Kw kw) { return static_cast<std::uint8_t>(kw); }
constexpr std::array<bool, 256> kPostfix = make_code_set({code(Op::Dot), code(Op::LBracket), code(Op::LParen)});
constexpr std::array<bool, 256> kFilterChain = make_code_set({code(Op::Pipe), code(Kw::Is), code(Op::LParen)});
constexpr std::array<bool, 256> kStartsComparison =
    make_code_set({code(Op::Eq), code(Op::Ne), code(Op::Lt), code(Op::Le), code(Op::Gt), code(Op::Ge), code(Kw::In),
                   code(Kw::Not)});
// Operators that end any expression. Only operator tokens carry these codes.
constexpr std::array<bool, 256> kEndsOperand =
    make_code_set({code(Op::Comma), code(Op::RParen), code(Op::RBracket), code(Op::RBrace), code(Op::Colon)});

class Parser {
 public:
  Parser(const TokenList& tokens, Template& tmpl) : toks_(tokens), t_(tmpl), arena_(tmpl.arena) {}

  void run() {
    // Rough sizes for the chat templates: saves regrowing in small steps.
    t_.constants.reserve(std::max<std::size_t>(toks_.size() / 8, 32));
    t_.symbol_names.reserve(64);
    // At least 64 slots: small templates name a dozen or two, and each
    // regrowth rehashes. A name per 32 tokens: larger templates repeat
    // their names, and every slot reserved is cleared on every parse.
    t_.symbols.reserve(std::max<std::size_t>(toks_.size() / 32, 32));
    t_.loop_symbol = t_.symbol("loop");
    t_.varargs_symbol = t_.symbol("varargs");
    t_.kwargs_symbol = t_.symbol("kwargs");
    t_.caller_symbol = t_.symbol("caller");
    Kw end = Kw::None;
    t_.root = parse_body({}, end);
    for (std::size_t i = 0; i < unknowns_.size(); ++i)
      if (const Unknown& u = unknowns_.data()[i]; !u.soft)
        fail(std::string(u.test ? "no test named '" : "no filter named '") + std::string(u.name) + "'", u.line,
             u.name.data());
  }

 private:
  // Filter and test names the engine does not know. Jinja2 looks such a
  // name up only when its expression runs if the expression sits in an
  // `if` statement or a conditional expression, with no loop, macro, call,
  // filter, with or set block in between ("soft"); anywhere else the
  // template does not compile. Which it is shows only once the expression
  // around it is parsed (a conditional expression's first branch comes
  // before its `if`), so the failure waits for the end of the template,
  // where a syntax error found further on has been reported instead, as
  // Jinja2 reports it.
  struct Unknown {
    std::string_view name;
    int line;
    bool test;
    bool soft;
  };
  // Whether what is parsed now is soft, for the extent of a statement.
  class SoftScope {
   public:
    SoftScope(Parser& p, bool soft) : p_(p), saved_(p.soft_) { p.soft_ = soft; }
    ~SoftScope() { p_.soft_ = saved_; }
    SoftScope(const SoftScope&) = delete;
    SoftScope& operator=(const SoftScope&) = delete;

   private:
    Parser& p_;
    bool saved_;
  };
  std::uint16_t unknown(std::string_view name, int line, bool test) {
    unknowns_.push_back({name, line, test, soft_});
    return test ? kUnknownTest : kUnknownFilter;
  }

  // --- token helpers -----------------------------------------------------
  // The token list ends with Eof and a copy of it; the cursor never passes
  // the first, so the token after the cursor always exists. The cursor only
  // moves past a token the parser has checked, which is never an Eof.
  const Token& cur() const { return *p_; }
  const Token& peek() const { return p_[1]; }
  const Token& next() { return *p_++; }
  // The lexer numbered operators and keywords: one byte compare each.
  bool is_op(Op op) const { return cur().is(op); }
  bool is_name(Kw kw) const { return cur().is(kw); }
  bool skip_op(Op op) {
    if (!is_op(op)) return false;
    ++p_;
    return true;
  }
  bool skip_name(Kw kw) {
    if (!is_name(kw)) return false;
    ++p_;
    return true;
  }
  [[noreturn]] void unexpected(std::string_view expected = {}) const {
    std::string msg = cur().type == Tok::Eof ? "unexpected end of template" : "unexpected " + describe(cur());
    if (!expected.empty()) msg += ", expected " + std::string(expected);
    fail(msg, cur().line, cur().text.data());
  }
  // Inline, the message apart: a call per comma and bracket cost more
  // than the test.
  [[gnu::always_inline]] void expect_op(Op op) {
    if (!skip_op(op)) missing_op(op);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void missing_op(Op op) const { unexpected(cat({"'", op_text(op), "'"})); }
  std::string_view expect_name() {
    if (cur().type != Tok::Name) unexpected("a name");
    return next().text;
  }
  void expect_block_end() {
    if (cur().type != Tok::BlockEnd) unexpected("end of statement block");
    ++p_;
  }

  struct DepthGuard {
    [[gnu::always_inline]] explicit DepthGuard(Parser& p) : p_(p) {
      if (__builtin_expect(++p_.depth_ > limits::kMaxParseDepth ||
                               reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < p_.stack_floor_,
                           0))
        too_deep(p_.cur().line);
    }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
  };

  // A copy of a list the parser gathered, in the arena. Inline (the
  // library's make_span was a call per list): items are plain values.
  template <class Container, class T = std::remove_cvref_t<decltype(*std::declval<const Container&>().data())>>
  [[gnu::always_inline]] Span<T> span_of(const Container& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    const std::size_t n = items.size();
    if (n == 0) return {};
    const T* const from = items.data();
    T* const out = static_cast<T*>(arena_.allocate(n * sizeof(T), alignof(T)));
    for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
    return {out, static_cast<std::uint32_t>(n)};
  }

  // Straight into the arena, inline: nodes own nothing (no cleanup to
  // record), and the parser makes one for nearly every token.
  template <class T>
  [[gnu::always_inline]] T* node(T value) {
    static_assert(std::is_trivially_destructible_v<T>);
    return ::new (arena_.allocate(sizeof(T), alignof(T))) T(value);
  }

  // --- statements ----------------------------------------------------------
  Body parse_body(EndTags ends, Kw& found) {
    DepthGuard guard(*this);
    // The statements of this body go on the shared stack above `base`;
    // nested bodies push and pop theirs before this one continues.
    const std::size_t base = stmts_.size();
    auto finish = [&] {
      const Body body = span_of(std::span<Stmt* const>(stmts_.data() + base, stmts_.size() - base));
      stmts_.truncate(base);
      return body;
    };
    while (true) {
      const Token& tok = cur();
      if (tok.type == Tok::Data) {
        stmts_.push_back(node(TextStmt{{StmtKind::Text, tok.line}, tok.text}));
        ++p_;
      } else if (tok.type == Tok::VarBegin) {
        ++p_;
        Expr* e = parse_tuple(true);
        if (cur().type != Tok::VarEnd) unexpected("end of print statement");
        ++p_;
        stmts_.push_back(node(PrintStmt{{StmtKind::Print, tok.line}, e}));
      } else if (tok.type == Tok::BlockBegin) {
        const Token& name = peek();
        if (name.type != Tok::Name) {
          ++p_;
          unexpected("a tag name");
        }
        if (ends.has(name.code)) {
          p_ += 2;
          found = static_cast<Kw>(name.code);
          return finish();
        }
        // The end of a {% generation %} body (see parse_generation).
        if (depth_ == generation_body_depth_ && name.text == "endgeneration") {
          p_ += 2;
          return finish();
        }
        p_ += 2;
        if (Stmt* s = parse_statement(name)) stmts_.push_back(s);
      } else if (tok.type == Tok::Eof) {
        if (depth_ == generation_body_depth_) fail("unexpected end of template, expected 'endgeneration'", tok.line);
        if (ends.empty()) return finish();
        fail("unexpected end of template, expected " + ends.describe(), tok.line, tok.text.data());
      } else {
        unexpected();
      }
    }
  }

  // Inlined into parse_body, its only caller: one call per tag less.
  [[gnu::always_inline]] Stmt* parse_statement(const Token& name) {
    const std::string_view n = name.text;
    const int line = name.line;
    switch (name.kw()) {
      case Kw::If: return parse_if(line);
      case Kw::For: return parse_for(line);
      case Kw::Set: return parse_set(line);
      case Kw::Macro: return parse_macro(line);
      case Kw::Call: return parse_call_block(line);
      case Kw::Filter: return parse_filter_block(line);
      case Kw::With: return parse_with(line);
      case Kw::Block: return parse_block(line);
      case Kw::Break:
      case Kw::Continue:
        if (loops_.size() == loop_floor_) fail(std::string(n) + " outside of a loop", line);
        expect_block_end();
        return node(Stmt{name.is(Kw::Break) ? StmtKind::Break : StmtKind::Continue, line});
      default:
        if (t_.environment.generation_tag && n == "generation") return parse_generation(line);
        fail("encountered unknown tag '" + std::string(n) + "'", line, n.data());
    }
  }

  // {% generation %}...{% endgeneration %} (chat-template environment only)
  // renders its body in its own scope, as the call block that chat tooling
  // makes of it does. Its end tag is no keyword: the body at this depth ends
  // there.
  Stmt* parse_generation(int line) {
    const SoftScope frame(*this, false);
    expect_block_end();
    const int saved = generation_body_depth_;
    generation_body_depth_ = depth_ + 1;  // parse_body's own guard adds one
    Kw found = Kw::None;
    Body body = parse_body({}, found);
    generation_body_depth_ = saved;
    expect_block_end();
    return node(WithStmt{{StmtKind::With, line}, {}, {}, body});
  }

  Stmt* parse_if(int line) {
    const SoftScope soft(*this, true);
    Stack<Expr*, 4> conds;
    Stack<Body, 4> bodies;
    Body otherwise;
    // A condition takes no conditional expression: Jinja2 reads a second
    // `if` as the end of the tag.
    conds.push_back(parse_tuple(false));
    expect_block_end();
    while (true) {
      Kw found = Kw::None;
      Body body = parse_body({Kw::Elif, Kw::Else, Kw::Endif}, found);
      bodies.push_back(body);
      if (found == Kw::Elif) {
        conds.push_back(parse_tuple(false));
        expect_block_end();
        continue;
      }
      if (found == Kw::Else) {
        expect_block_end();
        otherwise = parse_body({Kw::Endif}, found);
      }
      expect_block_end();
      break;
    }
    return node(IfStmt{{StmtKind::If, line}, span_of(conds), span_of(bodies), otherwise});
  }

  // Inline in its two callers (for, set).
  [[gnu::always_inline]] void parse_targets(Targets& targets) {
    const bool paren = skip_op(Op::LParen);
    do {
      if (paren && is_op(Op::RParen)) break;
      targets.push_back(t_.symbol(expect_name()));
    } while (skip_op(Op::Comma));
    if (paren) expect_op(Op::RParen);
  }

  Stmt* parse_for(int line) {
    auto* loop = node(ForStmt{{StmtKind::For, line}, {}, nullptr, nullptr, {}, {}, false, false});
    Targets targets;
    parse_targets(targets);
    loop->targets = span_of(targets);
    if (!skip_name(Kw::In)) unexpected("'in'");
    loop->iterable = parse_tuple(false);
    const SoftScope frame(*this, false);  // the loop's own scope, from its condition on
    if (skip_name(Kw::If)) loop->filter = parse_expression(true);
    if (skip_name(Kw::Recursive)) loop->recursive = true;
    expect_block_end();
    loops_.push_back(loop);
    Kw found = Kw::None;
    loop->body = parse_body({Kw::Else, Kw::Endfor}, found);
    loops_.pop_back();
    if (found == Kw::Else) {
      expect_block_end();
      loop->otherwise = parse_body({Kw::Endfor}, found);
    }
    expect_block_end();
    return loop;
  }

  // Inlined into the statement switch: after if, the most common tag.
  [[gnu::always_inline]] Stmt* parse_set(int line) {
    if (cur().type == Tok::Name && peek().is(Op::Dot)) {
      const Token& ns = next();
      ++p_;
      const std::string_view attr = expect_name();
      expect_op(Op::Assign);
      Expr* object = name_expr(ns);
      Expr* value = parse_tuple(true);
      expect_block_end();
      return node(SetAttrStmt{{StmtKind::SetAttr, line}, object, attr, value});
    }
    Targets targets;
    parse_targets(targets);
    if (skip_op(Op::Assign)) {
      Expr* value = parse_tuple(true);
      expect_block_end();
      return node(SetStmt{{StmtKind::Set, line}, span_of(targets), value});
    }
    if (targets.size() != 1) unexpected("'='");
    const SoftScope frame(*this, false);
    Stack<FilterExpr*, 4> filters;
    while (skip_op(Op::Pipe)) filters.push_back(parse_filter(nullptr));
    expect_block_end();
    Kw found = Kw::None;
    Body body = parse_body({Kw::Endset}, found);
    expect_block_end();
    return node(SetBlockStmt{{StmtKind::SetBlock, line}, targets.data()[0], span_of(filters), body});
  }

  // Parameters "(a, b=default)" of a macro or call block.
  void parse_params(MacroStmt* m) {
    const SoftScope frame(*this, false);
    Stack<std::uint32_t, 6> params;
    Stack<std::string_view, 6> names;
    Stack<Expr*, 6> defaults;
    expect_op(Op::LParen);
    while (!is_op(Op::RParen)) {
      if (!params.empty()) expect_op(Op::Comma);
      if (is_op(Op::RParen)) break;
      const std::string_view pname = expect_name();
      names.push_back(pname);
      params.push_back(t_.symbol(pname));
      defaults.push_back(skip_op(Op::Assign) ? parse_expression(true) : nullptr);
    }
    ++p_;
    m->params = span_of(params);
    m->param_names = span_of(names);
    m->defaults = span_of(defaults);
  }

  MacroStmt* new_macro(int line, std::string_view name) {
    return node(MacroStmt{{StmtKind::Macro, line}, name, t_.symbol(name), {}, {}, {}, {}, false, false, false});
  }

  Body parse_macro_body(MacroStmt* m, Kw end) {
    const SoftScope frame(*this, false);
    macros_.push_back(m);
    // The loops around a macro definition are not the macro's loops.
    const std::size_t saved_floor = loop_floor_;
    loop_floor_ = loops_.size();
    Kw found = Kw::None;
    Body body = parse_body({end}, found);
    loop_floor_ = saved_floor;
    macros_.pop_back();
    return body;
  }

  Stmt* parse_macro(int line) {
    MacroStmt* m = new_macro(line, expect_name());
    parse_params(m);
    expect_block_end();
    m->body = parse_macro_body(m, Kw::Endmacro);
    expect_block_end();  // no name after endmacro, unlike endblock
    return m;
  }

  Stmt* parse_call_block(int line) {
    MacroStmt* caller = new_macro(line, "caller");
    if (is_op(Op::LParen)) parse_params(caller);
    Expr* call = parse_expression(true);
    if (call->kind != ExprKind::Call) fail("expected call", line);
    expect_block_end();
    caller->body = parse_macro_body(caller, Kw::Endcall);
    expect_block_end();
    return node(CallBlockStmt{{StmtKind::CallBlock, line}, static_cast<CallExpr*>(call), caller});
  }

  Stmt* parse_filter_block(int line) {
    const SoftScope frame(*this, false);
    Stack<FilterExpr*, 4> filters;
    do {
      filters.push_back(parse_filter(nullptr));
    } while (skip_op(Op::Pipe));
    expect_block_end();
    Kw found = Kw::None;
    Body body = parse_body({Kw::Endfilter}, found);
    expect_block_end();
    return node(FilterBlockStmt{{StmtKind::FilterBlock, line}, span_of(filters), body});
  }

  Stmt* parse_with(int line) {
    Stack<std::uint32_t, 4> targets;
    Stack<Expr*, 4> values;
    while (cur().type != Tok::BlockEnd) {
      if (!targets.empty()) expect_op(Op::Comma);
      targets.push_back(t_.symbol(expect_name()));
      expect_op(Op::Assign);
      values.push_back(parse_expression(true));
    }
    expect_block_end();
    const SoftScope frame(*this, false);
    Kw found = Kw::None;
    Body body = parse_body({Kw::Endwith}, found);
    expect_block_end();
    return node(WithStmt{{StmtKind::With, line}, span_of(targets), span_of(values), body});
  }

  // Without inheritance a block simply renders its body in place.
  Stmt* parse_block(int line) {
    const SoftScope frame(*this, false);
    expect_name();
    skip_name(Kw::Scoped);
    skip_name(Kw::Required);
    expect_block_end();
    Kw found = Kw::None;
    Body body = parse_body({Kw::Endblock}, found);
    if (cur().type == Tok::Name) ++p_;
    expect_block_end();
    return node(WithStmt{{StmtKind::With, line}, {}, {}, body});
  }

  // --- expressions ---------------------------------------------------------
  [[gnu::always_inline]] Expr* parse_tuple(bool with_condexpr) {
    const int line = cur().line;
    Expr* first = parse_expression(with_condexpr);
    if (!is_op(Op::Comma)) return first;
    return parse_tuple_rest(first, line, with_condexpr);
  }

  [[gnu::noinline]] Expr* parse_tuple_rest(Expr* first, int line, bool with_condexpr) {
    Stack<Expr*, 8> items;
    items.push_back(first);
    while (skip_op(Op::Comma)) {
      if (cur().type == Tok::VarEnd || cur().type == Tok::BlockEnd || is_op(Op::RParen) || is_name(Kw::If) ||
          is_name(Kw::Recursive))
        break;
      items.push_back(parse_expression(with_condexpr));
    }
    return node(SeqExpr{{ExprKind::Tuple, line}, span_of(items)});
  }

  Expr* parse_expression(bool with_condexpr) {
    if (leaf_then_end()) {
      // A lone name or literal (most call arguments are): nothing between
      // here and the primary would act, so go straight there. The checks
      // are those of this level's guard and of the level parse_unary would
      // have counted, at the same token; the primary reads no depth, so the
      // count need not be raised (and the call to a literal's parser can
      // be the last thing this frame does). A leaf goes no deeper than this
      // frame, whose stack is checked here.
      if (__builtin_expect(depth_ + 1 >= limits::kMaxParseDepth ||
                               reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor_,
                           0))
        too_deep(cur().line);
      return parse_primary();
    }
    DepthGuard guard(*this);
    if (!with_condexpr) return parse_or();
    const std::size_t known = unknowns_.size();
    Expr* expr = parse_or();
    while (is_name(Kw::If)) {
      for (std::size_t i = known; i < unknowns_.size(); ++i) unknowns_.data()[i].soft = true;
      const SoftScope soft(*this, true);
      const int line = next().line;
      Expr* cond = parse_or();
      Expr* otherwise = skip_name(Kw::Else) ? parse_expression(true) : nullptr;
      expr = node(CondExpr{{ExprKind::Cond, line}, cond, expr, otherwise});
    }
    return expr;
  }

  // A name, number or string, followed by a token that ends any expression
  // (a closing bracket, comma, colon or the end of the tag). "not" is no
  // name here but the operator.
  bool leaf_then_end() const {
    const Tok t = cur().type;
    if (t != Tok::Name && t != Tok::String && t != Tok::Int && t != Tok::Float) return false;
    if (cur().is(Kw::Not)) return false;
    const Token& n = peek();
    return kEndsOperand[n.code] || n.type == Tok::VarEnd || n.type == Tok::BlockEnd;
  }

  Expr* binary(BinOp op, Expr* l, Expr* r, int line) {
    return node(BinaryExpr{{ExprKind::Binary, line}, op, l, r});
  }

  // Inlined into parse_expression, like the levels below it down to the
  // primary: an operand passes every level, and most pass them without
  // meeting an operator, so the calls were most of the cost.
  [[gnu::always_inline]] Expr* parse_or() {
    Expr* left = parse_and();
    while (is_name(Kw::Or)) {
      const int line = next().line;
      left = binary(BinOp::Or, left, parse_and(), line);
    }
    return left;
  }

  // Inlined: every expression passes or -> and -> not -> compare, and
  // the calls themselves were a measurable part of parsing.
  [[gnu::always_inline]] Expr* parse_and() {
    Expr* left = parse_not();
    while (is_name(Kw::And)) {
      const int line = next().line;
      left = binary(BinOp::And, left, parse_not(), line);
    }
    return left;
  }

  [[gnu::always_inline]] Expr* parse_not() {
    if (is_name(Kw::Not)) return parse_negation();
    return parse_compare();
  }

  [[gnu::noinline]] Expr* parse_negation() {
    DepthGuard guard(*this);
    const int line = next().line;
    return node(UnaryExpr{{ExprKind::Not, line}, parse_not()});
  }

  [[gnu::always_inline]] Expr* parse_compare() {
    const int line = cur().line;
    Expr* first = parse_arith(1);
    // Most operands are compared with nothing: leave before setting up the
    // operator lists. A "not" without "in" is left there by the loop.
    if (!kStartsComparison[cur().code]) return first;
    return parse_comparisons(first, line);
  }

  [[gnu::noinline]] Expr* parse_comparisons(Expr* first, int line) {
    Stack<CmpOp, 4> ops;
    Stack<Expr*, 4> operands;
    while (true) {
      CmpOp op;
      const std::uint8_t code = cur().code;
      if (code >= static_cast<std::uint8_t>(Op::Eq) && code <= static_cast<std::uint8_t>(Op::Ge)) {
        ++p_;
        // Op::Eq..Ge and CmpOp::Eq..Ge are in the same order.
        op = static_cast<CmpOp>(code - static_cast<std::uint8_t>(Op::Eq));
      } else if (is_name(Kw::In)) {
        ++p_;
        op = CmpOp::In;
      } else if (is_name(Kw::Not) && peek().is(Kw::In)) {
        p_ += 2;
        op = CmpOp::NotIn;
      } else {
        break;
      }
      ops.push_back(op);
      operands.push_back(parse_arith(1));
    }
    if (ops.empty()) return first;
    return node(CompareExpr{{ExprKind::Compare, line}, first, span_of(ops), span_of(operands)});
  }

  // Arithmetic by precedence climbing rather than one function per level:
  // most operands have no operator at all, and this way they pass one call
  // instead of four. Levels, loosest first: "+ -", "~", "* / // %", "**",
  // all associating to the left.
  [[gnu::always_inline]] Expr* parse_arith(int min_level) {
    Expr* left = parse_unary(true);
    if (kArith[cur().code].level < min_level) return left;
    return parse_arith_rest(left, min_level);
  }

  [[gnu::noinline]] Expr* parse_arith_rest(Expr* left, int min_level) {
    while (true) {
      const ArithOp& a = kArith[cur().code];
      if (a.level < min_level) return left;  // not an arithmetic operator: level 0
      const int line = next().line;
      left = binary(a.op, left, parse_arith(a.level + 1), line);
    }
  }

  [[gnu::always_inline]] Expr* parse_unary(bool with_filter) {
    if (is_op(Op::Sub) || is_op(Op::Add)) return parse_signed(with_filter);
    DepthGuard guard(*this);
    Expr* e = parse_primary();
    if (kPostfix[cur().code]) e = parse_postfix(e);
    if (with_filter && kFilterChain[cur().code]) e = parse_filter_chain(e);
    return e;
  }

  [[gnu::noinline]] Expr* parse_signed(bool with_filter) {
    DepthGuard guard(*this);
    Expr* e;
    const int line = cur().line;
    if (skip_op(Op::Sub)) {
      e = node(UnaryExpr{{ExprKind::Neg, line}, parse_unary(false)});
    } else if (skip_op(Op::Add)) {
      e = node(UnaryExpr{{ExprKind::Pos, line}, parse_unary(false)});
    } else {
      e = parse_primary();
    }
    e = parse_postfix(e);
    if (with_filter) e = parse_filter_chain(e);
    return e;
  }

  // `make` returns the value. It is built in its slot of the table, not
  // moved there: moving and destroying a Value each cost a test of its kind.
  template <class Make>
  Expr* constant(Make make, int line) {
    struct InPlace {
      Make& make;
      operator Value() const { return make(); }
    };
    t_.constants.emplace_back(InPlace{make});
    return node(ConstExpr{{ExprKind::Const, line}, static_cast<std::uint32_t>(t_.constants.size() - 1)});
  }

  [[gnu::always_inline]] Expr* name_expr(const Token& tok) {
    if (tok.code != 0) note_special_name(tok);
    return node(NameExpr{{ExprKind::Name, tok.line}, t_.symbol(tok.text), tok.text});
  }

  // Names the interpreter binds itself mark the loop or macro that reads them.
  [[gnu::noinline]] void note_special_name(const Token& tok) {
    if (tok.is(Kw::Loop) && loops_.size() > loop_floor_) loops_.back()->uses_loop = true;
    if (!macros_.empty()) {
      if (tok.is(Kw::Varargs)) macros_.back()->uses_varargs = true;
      if (tok.is(Kw::Kwargs)) macros_.back()->uses_kwargs = true;
      if (tok.is(Kw::Caller)) macros_.back()->uses_caller = true;
    }
  }

  // The common primary, a plain name, inline; literals and brackets apart.
  [[gnu::always_inline]] Expr* parse_primary() {
    const Token& tok = cur();
    if (tok.type == Tok::Name && !tok.is(Kw::True) && !tok.is(Kw::False) && !tok.is(Kw::None_)) {
      ++p_;
      return name_expr(tok);
    }
    return parse_other_primary();
  }

  [[gnu::noinline]] Expr* parse_other_primary() {
    const Token& tok = cur();
    switch (tok.type) {
      case Tok::Name: {
        ++p_;
        if (tok.is(Kw::True)) return constant([] { return Value::boolean(true); }, tok.line);
        if (tok.is(Kw::False)) return constant([] { return Value::boolean(false); }, tok.line);
        if (tok.is(Kw::None_)) return constant([] { return Value::none(); }, tok.line);
        return name_expr(tok);
      }
      case Tok::String: return parse_string();
      case Tok::Int: {
        ++p_;
        // Digits as written, unless they hold separators ("1_000"). A loop,
        // not a search call: most integers have a digit or two.
        std::string digits;
        std::string_view text = tok.text;
        bool separators = false;
        for (const char c : text) separators |= c == '_';
        if (separators) {
          for (char c : text)
            if (c != '_') digits.push_back(c);
          text = digits;
        }
        std::uint64_t v = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
        if (res.ec != std::errc()) fail("integer literal too large", tok.line);
        return constant([v] { return Value::unsigned_integer(v); }, tok.line);
      }
      case Tok::Float: {
        ++p_;
        std::string digits;
        for (char c : tok.text)
          if (c != '_') digits.push_back(c);
        const double v = std::strtod(digits.c_str(), nullptr);
        return constant([v] { return Value::number(v); }, tok.line);
      }
      case Tok::Op:
        if (tok.is(Op::LParen)) return parse_paren();
        if (tok.is(Op::LBracket)) return parse_list();
        if (tok.is(Op::LBrace)) return parse_dict();
        [[fallthrough]];
      default: unexpected();
    }
  }

  Expr* parse_string() {
    const int line = cur().line;
    const bool escapes = cur().code == kHasEscapes;
    std::string_view first = cur().text;
    ++p_;
    std::string_view body = first.substr(1, first.size() - 2);
    if (cur().type != Tok::String && !escapes) return constant([body] { return Value::borrowed(body); }, line);
    // Adjacent literals concatenate. Decoded straight into the arena: a
    // buffer the size of the bodies is enough (see decode_escapes). The list
    // ends with Eof, so the count stops.
    std::size_t room = body.size();
    for (const Token* t = p_; t->type == Tok::String; ++t) room += t->text.size() - 2;
    char* const text = static_cast<char*>(arena_.allocate(room, 1));
    char* end = decode_escapes(body, text, line);
    while (cur().type == Tok::String) {
      const std::string_view t = next().text;
      end = decode_escapes(t.substr(1, t.size() - 2), end, line);
    }
    // Constants are shared by every render of the template, possibly on
    // several threads at once: they must not own counted storage.
    const std::string_view decoded(text, static_cast<std::size_t>(end - text));
    return constant([decoded] { return Value::borrowed(decoded); }, line);
  }

  Expr* parse_paren() {
    const int line = next().line;
    if (skip_op(Op::RParen)) return node(SeqExpr{{ExprKind::Tuple, line}, {}});
    Expr* first = parse_expression(true);
    if (skip_op(Op::RParen)) return first;
    Stack<Expr*, 8> items;
    items.push_back(first);
    while (skip_op(Op::Comma)) {
      if (is_op(Op::RParen)) break;
      items.push_back(parse_expression(true));
    }
    expect_op(Op::RParen);
    return node(SeqExpr{{ExprKind::Tuple, line}, span_of(items)});
  }

  Expr* parse_list() {
    const int line = next().line;
    Stack<Expr*, 8> items;
    while (!is_op(Op::RBracket)) {
      if (!items.empty()) expect_op(Op::Comma);
      if (is_op(Op::RBracket)) break;
      items.push_back(parse_expression(true));
    }
    ++p_;
    return node(SeqExpr{{ExprKind::List, line}, span_of(items)});
  }

  Expr* parse_dict() {
    const int line = next().line;
    Stack<Expr*, 8> keys, values;
    while (!is_op(Op::RBrace)) {
      if (!keys.empty()) expect_op(Op::Comma);
      if (is_op(Op::RBrace)) break;
      keys.push_back(parse_expression(true));
      expect_op(Op::Colon);
      values.push_back(parse_expression(true));
    }
    ++p_;
    return node(DictExpr{{ExprKind::Dict, line}, span_of(keys), span_of(values)});
  }

  Expr* parse_postfix(Expr* e) {
    while (true) {
      if (is_op(Op::Dot)) {
        const int line = next().line;
        if (cur().type == Tok::Name) {
          e = node(AttrExpr{{ExprKind::Attr, line}, e, next().text});
        } else if (cur().type == Tok::Int) {
          Expr* index = parse_primary();
          e = node(ItemExpr{{ExprKind::Item, line}, e, index});
        } else {
          unexpected("a name");
        }
      } else if (is_op(Op::LBracket)) {
        // The list ends with Eof twice: the token after a string exists.
        e = peek().type == Tok::String && p_[2].is(Op::RBracket) ? parse_string_subscript(e) : parse_subscript(e);
      } else if (is_op(Op::LParen)) {
        e = parse_call(e);
      } else {
        return e;
      }
    }
  }

  // obj['key'], the subscript of nearly every chat template, without the
  // calls of the general path below. The same node, and the same depth
  // checks with the same lines: parse_subscript's guard, then those of
  // parse_expression's leaf path (which goes no deeper than this frame, so
  // its stack is checked here).
  [[gnu::noinline]] Expr* parse_string_subscript(Expr* object) {
    const int line = cur().line;
    if (__builtin_expect(depth_ + 1 > limits::kMaxParseDepth ||
                             reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor_,
                         0))
      too_deep(line);
    ++p_;
    if (__builtin_expect(depth_ + 2 >= limits::kMaxParseDepth, 0)) too_deep(cur().line);
    Expr* key = parse_string();
    ++p_;  // the ']'
    return node(ItemExpr{{ExprKind::Item, line}, object, key});
  }

  Expr* parse_subscript(Expr* object) {
    DepthGuard guard(*this);
    const int line = next().line;
    Expr* parts[3] = {nullptr, nullptr, nullptr};
    int colons = 0;
    while (!is_op(Op::RBracket)) {
      if (is_op(Op::Colon)) {
        if (++colons > 2) unexpected();
        ++p_;
        continue;
      }
      if (parts[colons] != nullptr) unexpected("']'");
      parts[colons] = parse_expression(true);
      if (colons == 0 && is_op(Op::Comma)) {  // d[a, b] indexes with a tuple
        Stack<Expr*, 4> items;
        items.push_back(parts[0]);
        while (skip_op(Op::Comma)) {
          if (is_op(Op::RBracket)) break;
          items.push_back(parse_expression(true));
        }
        parts[0] = node(SeqExpr{{ExprKind::Tuple, line}, span_of(items)});
      }
    }
    ++p_;
    if (colons == 0) {
      // `x[]` indexes with the empty tuple, as Jinja2 reads it.
      if (parts[0] == nullptr) parts[0] = node(SeqExpr{{ExprKind::Tuple, line}, {}});
      return node(ItemExpr{{ExprKind::Item, line}, object, parts[0]});
    }
    return node(SliceExpr{{ExprKind::Slice, line}, object, parts[0], parts[1], parts[2]});
  }

  Span<Arg> parse_args() {
    expect_op(Op::LParen);
    Stack<Arg, 6> args;
    bool keywords = false, spread_args = false, spread_kwargs = false;
    while (!is_op(Op::RParen)) {
      if (!args.empty()) expect_op(Op::Comma);
      if (is_op(Op::RParen)) break;
      // *args and **kwargs are kept as arguments named "*" and "**" (no
      // real name looks like that); the call spreads them (eval_args).
      // As in Jinja2: at most one of each, ** last, nothing positional
      // after *.
      if (is_op(Op::Mul) || is_op(Op::Pow)) {
        const bool star = is_op(Op::Mul);
        if (spread_kwargs || (star && spread_args)) fail("invalid syntax for function call expression", cur().line);
        (star ? spread_args : spread_kwargs) = true;
        ++p_;
        args.push_back({star ? "*" : "**", parse_expression(true)});
        continue;
      }
      if (cur().type == Tok::Name && peek().is(Op::Assign)) {
        if (spread_kwargs) fail("invalid syntax for function call expression", cur().line);
        const std::string_view name = next().text;
        ++p_;
        args.push_back({name, parse_expression(true)});
        keywords = true;
      } else {
        if (keywords) fail("positional argument follows keyword argument", cur().line);
        if (spread_args || spread_kwargs) fail("invalid syntax for function call expression", cur().line);
        args.push_back({{}, parse_expression(true)});
      }
    }
    ++p_;
    return span_of(args);
  }

  Expr* parse_call(Expr* callee) {
    DepthGuard guard(*this);
    const int line = cur().line;
    return node(CallExpr{{ExprKind::Call, line}, callee, parse_args()});
  }

  std::string_view dotted_name() {
    const Token* start = p_;
    expect_name();
    while (is_op(Op::Dot) && peek().type == Tok::Name) p_ += 2;
    const Token& a = *start;
    const Token& b = p_[-1];
    return std::string_view(a.text.data(), static_cast<std::size_t>(b.text.data() + b.text.size() - a.text.data()));
  }

  FilterExpr* parse_filter(Expr* value) {
    const int line = cur().line;
    const std::string_view name = dotted_name();
    int id = filter_ids_.find(name, find_filter);
    if (id < 0) id = unknown(name, line, false);
    Span<Arg> args;
    if (is_op(Op::LParen)) args = parse_args();
    return node(FilterExpr{{ExprKind::Filter, line}, value, static_cast<std::uint16_t>(id), name, args});
  }

  // Inlined where an operand is parsed, behind its table test: filters
  // and tests follow many operands, and the call cost more than the loop.
  [[gnu::always_inline]] Expr* parse_filter_chain(Expr* e) {
    while (true) {
      if (skip_op(Op::Pipe)) {
        e = parse_filter(e);
      } else if (is_name(Kw::Is)) {
        e = parse_test(e);
      } else if (is_op(Op::LParen)) {
        e = parse_call(e);
      } else {
        return e;
      }
    }
  }

  Expr* parse_test(Expr* value) {
    const int line = next().line;
    const bool negated = skip_name(Kw::Not);
    const std::string_view name = dotted_name();
    int id = test_ids_.find(name, find_test);
    if (id < 0) id = unknown(name, line, true);
    Span<Arg> args;
    if (is_op(Op::LParen)) {
      args = parse_args();
    } else if ((cur().type == Tok::Name || cur().type == Tok::String || cur().type == Tok::Int ||
                cur().type == Tok::Float || is_op(Op::LBracket) || is_op(Op::LBrace)) &&
               !is_name(Kw::Else) && !is_name(Kw::Or) && !is_name(Kw::And)) {
      if (is_name(Kw::Is)) fail("you cannot chain multiple tests with is", cur().line);
      DepthGuard guard(*this);
      Expr* arg = parse_postfix(parse_primary());
      const Arg one[1] = {{{}, arg}};
      args = span_of(std::span<const Arg>(one));
    }
    return node(TestExpr{{ExprKind::Test, line}, value, static_cast<std::uint16_t>(id), negated, name, args});
  }

  const TokenList& toks_;
  const Token* p_ = toks_.data();
  Template& t_;
  Arena& arena_;
  int depth_ = 0;
  int generation_body_depth_ = -1;  // depth of the {% generation %} body being parsed
  // As an address, 0 when unknown: no frame is below it, so the guard needs
  // no separate test for "unknown" (as stack_exhausted() makes).
  const std::uintptr_t stack_floor_ = reinterpret_cast<std::uintptr_t>(stack_floor());
  Stack<ForStmt*, 16> loops_;  // enclosing for loops, innermost last
  std::size_t loop_floor_ = 0;  // loops_ below this belong outside the current macro
  Stack<MacroStmt*, 16> macros_;
  Stack<Stmt*, 128> stmts_;  // statements of the open bodies, innermost last
  NameCache filter_ids_;
  NameCache test_ids_;
  Stack<Unknown, 4> unknowns_;
  bool soft_ = false;
};

}  // namespace

void parse_tokens(const TokenList& tokens, Template& tmpl) { Parser(tokens, tmpl).run(); }

}  // namespace tessil::jinja
