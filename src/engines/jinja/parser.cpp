/*
 * Builds a template's syntax tree from the lexer's tokens by recursive descent, allocating nodes,
 * spans and decoded strings in the template's arena and appending literal values to its constants.
 * run interns the special names, then parse_body reads text, print and block tags until it meets
 * one of the end tag names its caller passed. parse_statement hands each block tag to its parse_*
 * method, which calls parse_body again for nested bodies. Expressions descend through one method
 * per precedence level down to parse_primary and parse_postfix. loops_ and macros_ track the
 * enclosing loops and macros so break and continue can be checked and uses of special names
 * recorded, while DepthGuard bounds recursion.
 */
#include "engines/jinja/parser.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engines/jinja/builtins.hpp"
#include "engines/jinja/error.hpp"
#include "engines/jinja/limits.hpp"
#include "engines/jinja/stack_guard.hpp"
#include "util/utf8.hpp"

namespace tessil::jinja {
namespace {

// Wording for error messages: delimiters and text are named, and other tokens are quoted with
// their source text.
std::string describe(const Token& t) {
  switch (t.type) {
    case Tok::Eof: return "end of template";
    case Tok::VarEnd: return "end of print statement";
    case Tok::BlockEnd: return "end of statement block";
    case Tok::Data: return "template data";
    default: return "'" + std::string(t.text) + "'";
  }
}

// Returns -1 for a non-hex byte, which the caller reports as a truncated escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the Python-style escapes of a string literal body.
void decode_escapes(std::string_view body, std::string& out, int line) {
  // A backslash as the last byte is kept as it is. The output is UTF-8, so an escaped code point
  // is encoded rather than stored as a single byte.
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != '\\' || i + 1 >= body.size()) {
      out.push_back(c);
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case 'a': out.push_back('\a'); break;
      case '\\': out.push_back('\\'); break;
      case '\'': out.push_back('\''); break;
      case '"': out.push_back('"'); break;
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
        // Values beyond the Unicode range or inside the surrogate range become U+FFFD instead of
        // failing.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        utf8::append_char(out, cp);
        i += n;
        break;
      }
      default:
        // Octal escapes take up to three digits: \101 is 65 ('A'), and \0 followed by a non-octal
        // byte is a single NUL. The value, at most 511, is appended as a code point.
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
            v = v * 8 + (body[++i] - '0');
          utf8::append_char(out, static_cast<char32_t>(v));
        } else {
          // Unknown escapes keep their backslash, so \d stays as a backslash followed by d.
          out.push_back('\\');
          out.push_back(e);
        }
    }
  }
}

struct LoopContext {
  ForStmt* loop;
};

class Parser {
 public:
  // toks_ and t_ are held by reference, so the token vector must outlive the Parser. Node texts
  // point into the source that those tokens view.
  Parser(const std::vector<Token>& tokens, Template& tmpl) : toks_(tokens), t_(tmpl), arena_(tmpl.arena) {}

  void run() {
    // The special names are interned before parsing, so their symbol ids are set on the template
    // however the body uses them.
    t_.loop_symbol = t_.symbol("loop");
    t_.varargs_symbol = t_.symbol("varargs");
    t_.kwargs_symbol = t_.symbol("kwargs");
    t_.caller_symbol = t_.symbol("caller");
    std::string_view end;
    // An empty end list means only Eof ends the root body; found is not used there.
    t_.root = parse_body({}, end);
  }

 private:
  // --- token helpers -----------------------------------------------------
  const Token& cur() const { return toks_[i_]; }
  // Past the end, peek returns the last token, which the lexer always makes Eof, so lookahead near
  // the end sees Eof instead of reading out of range.
  const Token& peek(std::size_t n = 1) const {
    return i_ + n < toks_.size() ? toks_[i_ + n] : toks_.back();
  }
  // Returns the current token and advances, but never past the last one: at Eof it keeps returning
  // Eof.
  const Token& next() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }
  // Token texts are short: compare the size first, then the bytes.
  static bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }
  bool is_op(std::string_view op) const { return cur().type == Tok::Op && same(cur().text, op); }
  bool is_name(std::string_view n) const { return cur().type == Tok::Name && same(cur().text, n); }
  bool skip_op(std::string_view op) {
    if (!is_op(op)) return false;
    ++i_;
    return true;
  }
  bool skip_name(std::string_view n) {
    if (!is_name(n)) return false;
    ++i_;
    return true;
  }
  [[noreturn]] void unexpected(std::string_view expected = {}) const {
    // Messages name what was found and, when given, what was expected, for example "unexpected
    // 'x', expected ')'".
    std::string msg = cur().type == Tok::Eof ? "unexpected end of template" : "unexpected " + describe(cur());
    if (!expected.empty()) msg += ", expected " + std::string(expected);
    fail(msg, cur().line);
  }
  void expect_op(std::string_view op) {
    if (!skip_op(op)) unexpected(cat({"'", op, "'"}));
  }
  std::string_view expect_name() {
    if (cur().type != Tok::Name) unexpected("a name");
    return next().text;
  }
  void expect_block_end() {
    if (cur().type != Tok::BlockEnd) unexpected("end of statement block");
    ++i_;
  }

  struct DepthGuard {
    // Each guarded recursive step counts toward kMaxParseDepth. stack_exhausted compares the
    // current stack against the floor taken when the Parser was built, so deeply nested input ends
    // with a message instead of overflowing the stack. The destructor decrements, so the count
    // reflects only active frames.
    explicit DepthGuard(Parser& p) : p_(p) {
      if (++p_.depth_ > limits::kMaxParseDepth || stack_exhausted(p_.stack_floor_))
        fail("template nesting too deep", p_.cur().line);
    }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
  };

  template <class T>
  T* node(T value) {
    // Copies value into the template's arena, and the node lives as long as that arena.
    return arena_.make<T>(value);
  }

  // --- statements ----------------------------------------------------------
  Body parse_body(std::initializer_list<std::string_view> ends, std::string_view& found) {
    // Each nested body is one guarded level, so nested block statements also count toward the
    // depth limit.
    DepthGuard guard(*this);
    // Small vectors: bodies and argument lists are parsed by the hundred,
    // and most are short.
    SmallVector<Stmt*, 16> body;
    while (true) {
      const Token& tok = cur();
      if (tok.type == Tok::Data) {
        body.push_back(node(TextStmt{{StmtKind::Text, tok.line}, tok.text}));
        ++i_;
      } else if (tok.type == Tok::VarBegin) {
        ++i_;
        Expr* e = parse_tuple(true);
        if (cur().type != Tok::VarEnd) unexpected("end of print statement");
        ++i_;
        body.push_back(node(PrintStmt{{StmtKind::Print, tok.line}, e}));
      } else if (tok.type == Tok::BlockBegin) {
        const Token& name = peek();
        // A tag must begin with a name; anything else is reported at the token after "{%".
        if (name.type != Tok::Name) {
          ++i_;
          unexpected("a tag name");
        }
        // End names are checked before statements. parse_body consumes the BlockBegin and the
        // name, and the caller must consume the rest, usually with expect_block_end. For ends
        // {"else", "endfor"}, "{% endfor %}" returns with found set to "endfor" and the cursor on
        // the %}.
        for (std::string_view e : ends) {
          if (name.text == e) {
            i_ += 2;
            found = e;
            return make_span(arena_, body);
          }
        }
        i_ += 2;
        // Each statement parser consumes everything up to and including its own end tag.
        if (Stmt* s = parse_statement(name)) body.push_back(s);
      } else if (tok.type == Tok::Eof) {
        // Only the root body may end at Eof. Anywhere else, the message lists the wanted tags, for
        // example "expected 'else' or 'endfor'".
        if (ends.size() == 0) return make_span(arena_, body);
        std::string expected;
        for (std::string_view e : ends) expected += (expected.empty() ? "'" : " or '") + std::string(e) + "'";
        fail("unexpected end of template, expected " + expected, tok.line);
      } else {
        unexpected();
      }
    }
  }

  // Dispatches on the tag's exact text, and any name not listed fails.
  Stmt* parse_statement(const Token& name) {
    const std::string_view n = name.text;
    const int line = name.line;
    if (n == "if") return parse_if(line);
    if (n == "for") return parse_for(line);
    if (n == "set") return parse_set(line);
    if (n == "macro") return parse_macro(line);
    if (n == "call") return parse_call_block(line);
    if (n == "filter") return parse_filter_block(line);
    if (n == "with") return parse_with(line);
    if (n == "block") return parse_block(line);
    if (n == "break" || n == "continue") {
      // loops_ holds only the loops of the current macro body, so a break inside a macro is
      // rejected even when a loop encloses the macro.
      if (loops_.empty()) fail(std::string(n) + " outside of a loop", line);
      expect_block_end();
      return node(Stmt{n == "break" ? StmtKind::Break : StmtKind::Continue, line});
    }
    fail("encountered unknown tag '" + std::string(n) + "'", line);
  }

  // conds[i] guards bodies[i], and otherwise stays empty without an else. For "{% if a %}x{% elif
  // b %}y{% else %}z{% endif %}", conds is [a, b], bodies is [x, y] and otherwise is z.
  Stmt* parse_if(int line) {
    std::vector<Expr*> conds;
    std::vector<Body> bodies;
    Body otherwise;
    conds.push_back(parse_tuple(true));
    expect_block_end();
    while (true) {
      std::string_view found;
      Body body = parse_body({"elif", "else", "endif"}, found);
      bodies.push_back(body);
      if (found == "elif") {
        conds.push_back(parse_tuple(true));
        expect_block_end();
        continue;
      }
      if (found == "else") {
        expect_block_end();
        // After else only endif may follow. The shared expect_block_end below then closes that
        // endif tag.
        otherwise = parse_body({"endif"}, found);
      }
      expect_block_end();
      break;
    }
    return node(IfStmt{{StmtKind::If, line}, make_span(arena_, conds), make_span(arena_, bodies), otherwise});
  }

  // Accepts "a", "a, b" or "(a, b)". A trailing comma and the empty "()" are allowed only inside
  // parentheses, where ')' is checked before each name.
  std::vector<std::uint32_t> parse_targets() {
    std::vector<std::uint32_t> targets;
    const bool paren = skip_op("(");
    do {
      if (paren && is_op(")")) break;
      targets.push_back(t_.symbol(expect_name()));
    } while (skip_op(","));
    if (paren) expect_op(")");
    return targets;
  }

  Stmt* parse_for(int line) {
    // The node is created first so loops_ can point at it while its body is parsed, letting
    // name_expr mark uses of loop on it.
    auto* loop = node(ForStmt{{StmtKind::For, line}, {}, nullptr, nullptr, {}, {}, false, false});
    loop->targets = make_span(arena_, parse_targets());
    if (!skip_name("in")) unexpected("'in'");
    // Parsed without conditional expressions, so a following "if" starts the loop filter instead
    // of an inline if. parse_tuple likewise ends a comma list at if or recursive.
    loop->iterable = parse_tuple(false);
    if (skip_name("if")) loop->filter = parse_expression(true);
    if (skip_name("recursive")) loop->recursive = true;
    expect_block_end();
    // Only the body is inside the loop. The else body is parsed after the pop, so loop, break and
    // continue there refer to any enclosing loop.
    loops_.push_back(loop);
    std::string_view found;
    loop->body = parse_body({"else", "endfor"}, found);
    loops_.pop_back();
    if (found == "else") {
      expect_block_end();
      loop->otherwise = parse_body({"endfor"}, found);
    }
    expect_block_end();
    return loop;
  }

  Stmt* parse_set(int line) {
    // Three forms: "set ns.attr = v", detected by a name followed by '.'; "set a, b = v"; and the
    // block form "set a | f %}...{% endset %}", which takes exactly one target.
    if (cur().type == Tok::Name && peek().type == Tok::Op && peek().text == ".") {
      const Token& ns = next();
      ++i_;
      const std::string_view attr = expect_name();
      expect_op("=");
      // The object goes through name_expr, so a use of loop or caller here is recorded too.
      Expr* object = name_expr(ns);
      Expr* value = parse_tuple(true);
      expect_block_end();
      return node(SetAttrStmt{{StmtKind::SetAttr, line}, object, attr, value});
    }
    std::vector<std::uint32_t> targets = parse_targets();
    if (skip_op("=")) {
      Expr* value = parse_tuple(true);
      expect_block_end();
      return node(SetStmt{{StmtKind::Set, line}, make_span(arena_, targets), value});
    }
    if (targets.size() != 1) unexpected("'='");
    std::vector<FilterExpr*> filters;
    while (skip_op("|")) filters.push_back(parse_filter(nullptr));
    expect_block_end();
    std::string_view found;
    Body body = parse_body({"endset"}, found);
    expect_block_end();
    return node(SetBlockStmt{{StmtKind::SetBlock, line}, targets[0], make_span(arena_, filters), body});
  }

  // Parameters "(a, b=default)" of a macro or call block.
  void parse_params(MacroStmt* m) {
    // params, param_names and defaults are parallel, and a parameter without a default gets
    // nullptr. A trailing comma is accepted: "(a, b=1,)" yields two parameters.
    std::vector<std::uint32_t> params;
    std::vector<std::string_view> names;
    std::vector<Expr*> defaults;
    expect_op("(");
    while (!is_op(")")) {
      if (!params.empty()) expect_op(",");
      if (is_op(")")) break;
      const std::string_view pname = expect_name();
      names.push_back(pname);
      params.push_back(t_.symbol(pname));
      defaults.push_back(skip_op("=") ? parse_expression(true) : nullptr);
    }
    // Consumes the ')' that ended the loop.
    ++i_;
    m->params = make_span(arena_, params);
    m->param_names = make_span(arena_, names);
    m->defaults = make_span(arena_, defaults);
  }

  MacroStmt* new_macro(int line, std::string_view name) {
    // The three trailing flags start false. name_expr sets uses_varargs, uses_kwargs and
    // uses_caller on the macro while its body is parsed.
    return node(MacroStmt{{StmtKind::Macro, line}, name, t_.symbol(name), {}, {}, {}, {}, false, false, false});
  }

  Body parse_macro_body(MacroStmt* m, std::string_view end) {
    // m becomes the innermost macro for name_expr. The enclosing loops are set aside so break,
    // continue and loop inside the body cannot bind to a loop outside it. clear() is needed
    // because a moved-from vector is valid but in an unspecified state.
    macros_.push_back(m);
    const auto saved_loops = std::move(loops_);
    loops_.clear();
    std::string_view found;
    Body body = parse_body({end}, found);
    // Restored by copy, because saved_loops is const.
    loops_ = saved_loops;
    macros_.pop_back();
    return body;
  }

  Stmt* parse_macro(int line) {
    MacroStmt* m = new_macro(line, expect_name());
    parse_params(m);
    expect_block_end();
    m->body = parse_macro_body(m, "endmacro");
    // The optional name after endmacro is skipped without being compared to the macro's name.
    if (cur().type == Tok::Name) ++i_;  // {% endmacro name %}
    expect_block_end();
    return m;
  }

  Stmt* parse_call_block(int line) {
    // The body becomes an anonymous macro named caller, with optional parameters before the call,
    // as in "{% call(x) render(items) %}". The expression after them must be a call.
    MacroStmt* caller = new_macro(line, "caller");
    if (is_op("(")) parse_params(caller);
    Expr* call = parse_expression(true);
    if (call->kind != ExprKind::Call) fail("expected call", line);
    expect_block_end();
    caller->body = parse_macro_body(caller, "endcall");
    expect_block_end();
    return node(CallBlockStmt{{StmtKind::CallBlock, line}, static_cast<CallExpr*>(call), caller});
  }

  // At least one filter is required, and more are chained with '|'. The filters have no value
  // operand.
  Stmt* parse_filter_block(int line) {
    std::vector<FilterExpr*> filters;
    do {
      filters.push_back(parse_filter(nullptr));
    } while (skip_op("|"));
    expect_block_end();
    std::string_view found;
    Body body = parse_body({"endfilter"}, found);
    expect_block_end();
    return node(FilterBlockStmt{{StmtKind::FilterBlock, line}, make_span(arena_, filters), body});
  }

  Stmt* parse_with(int line) {
    // Bindings are comma-separated name = expression pairs and may be empty, as in "{% with %}".
    // targets and values are parallel.
    std::vector<std::uint32_t> targets;
    std::vector<Expr*> values;
    while (cur().type != Tok::BlockEnd) {
      if (!targets.empty()) expect_op(",");
      targets.push_back(t_.symbol(expect_name()));
      expect_op("=");
      values.push_back(parse_expression(true));
    }
    expect_block_end();
    std::string_view found;
    Body body = parse_body({"endwith"}, found);
    expect_block_end();
    return node(WithStmt{{StmtKind::With, line}, make_span(arena_, targets), make_span(arena_, values), body});
  }

  // Without inheritance a block simply renders its body in place.
  Stmt* parse_block(int line) {
    // The block name and the words scoped and required are consumed but not stored, and an
    // optional name after endblock is skipped. The body becomes a WithStmt with no bindings.
    expect_name();
    skip_name("scoped");
    skip_name("required");
    expect_block_end();
    std::string_view found;
    Body body = parse_body({"endblock"}, found);
    if (cur().type == Tok::Name) ++i_;
    expect_block_end();
    return node(WithStmt{{StmtKind::With, line}, {}, {}, body});
  }

  // --- expressions ---------------------------------------------------------
  Expr* parse_tuple(bool with_condexpr) {
    // A comma after the first expression makes a tuple: "{{ 1, 2 }}" prints a two-item Tuple and
    // "{{ 1, }}" a one-item Tuple. The list stops at a tag end, ')', if or recursive, so a for
    // statement's filter is not swallowed.
    const int line = cur().line;
    Expr* first = parse_expression(with_condexpr);
    if (!is_op(",")) return first;
    std::vector<Expr*> items{first};
    while (skip_op(",")) {
      if (cur().type == Tok::VarEnd || cur().type == Tok::BlockEnd || is_op(")") || is_name("if") ||
          is_name("recursive"))
        break;
      items.push_back(parse_expression(with_condexpr));
    }
    return node(SeqExpr{{ExprKind::Tuple, line}, make_span(arena_, items)});
  }

  Expr* parse_expression(bool with_condexpr) {
    // Conditional expressions take the form "a if c else b", and otherwise is nullptr when there
    // is no else. The else branch recurses, so "a if c else b if d else e" groups to the right.
    DepthGuard guard(*this);
    if (!with_condexpr) return parse_or();
    Expr* expr = parse_or();
    while (is_name("if")) {
      const int line = next().line;
      Expr* cond = parse_or();
      Expr* otherwise = skip_name("else") ? parse_expression(true) : nullptr;
      expr = node(CondExpr{{ExprKind::Cond, line}, cond, expr, otherwise});
    }
    return expr;
  }

  Expr* binary(BinOp op, Expr* l, Expr* r, int line) {
    // All binary operators share one node kind and are told apart by op.
    return node(BinaryExpr{{ExprKind::Binary, line}, op, l, r});
  }

  // Precedence runs from or (lowest) through and, not, comparisons, + and -, ~, then *, /, // and
  // %, then **, with signs, postfix operators and filters binding tightest. Each level loops, so
  // operators at one level group to the left.
  Expr* parse_or() {
    Expr* left = parse_and();
    while (is_name("or")) {
      const int line = next().line;
      left = binary(BinOp::Or, left, parse_and(), line);
    }
    return left;
  }

  Expr* parse_and() {
    Expr* left = parse_not();
    while (is_name("and")) {
      const int line = next().line;
      left = binary(BinOp::And, left, parse_not(), line);
    }
    return left;
  }

  // not recurses on itself, so "not not x" nests. It binds looser than comparisons: "not a == b"
  // is not (a == b).
  Expr* parse_not() {
    if (is_name("not")) {
      DepthGuard guard(*this);
      const int line = next().line;
      return node(UnaryExpr{{ExprKind::Not, line}, parse_not()});
    }
    return parse_compare();
  }

  // Chained comparisons build one node with parallel ops and operands: "a < b <= c" gives first a,
  // ops [Lt, Le] and operands [b, c]. "not in" needs one token of lookahead and is taken only when
  // not is followed by in.
  Expr* parse_compare() {
    const int line = cur().line;
    Expr* first = parse_math1();
    std::vector<CmpOp> ops;
    std::vector<Expr*> operands;
    while (true) {
      CmpOp op;
      if (cur().type == Tok::Op && (cur().text == "==" || cur().text == "!=" || cur().text == "<" ||
                                    cur().text == "<=" || cur().text == ">" || cur().text == ">=")) {
        const std::string_view t = next().text;
        op = t == "==" ? CmpOp::Eq : t == "!=" ? CmpOp::Ne : t == "<" ? CmpOp::Lt : t == "<=" ? CmpOp::Le
             : t == ">" ? CmpOp::Gt : CmpOp::Ge;
      } else if (is_name("in")) {
        ++i_;
        op = CmpOp::In;
      } else if (is_name("not") && peek().type == Tok::Name && peek().text == "in") {
        i_ += 2;
        op = CmpOp::NotIn;
      } else {
        break;
      }
      ops.push_back(op);
      operands.push_back(parse_math1());
    }
    // A lone operand with no comparison is returned unwrapped.
    if (ops.empty()) return first;
    return node(CompareExpr{{ExprKind::Compare, line}, first, make_span(arena_, ops), make_span(arena_, operands)});
  }

  Expr* parse_math1() {
    // '~' is parsed below + and -, so it binds tighter than them: "1 + 2 ~ 3" parses as 1 + (2 ~
    // 3).
    Expr* left = parse_concat();
    while (is_op("+") || is_op("-")) {
      const Token& t = next();
      left = binary(t.text == "+" ? BinOp::Add : BinOp::Sub, left, parse_concat(), t.line);
    }
    return left;
  }

  Expr* parse_concat() {
    Expr* left = parse_math2();
    while (is_op("~")) {
      const int line = next().line;
      left = binary(BinOp::Concat, left, parse_math2(), line);
    }
    return left;
  }

  Expr* parse_math2() {
    Expr* left = parse_pow();
    while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
      const Token& t = next();
      const BinOp op = t.text == "*" ? BinOp::Mul : t.text == "/" ? BinOp::Div : t.text == "//" ? BinOp::FloorDiv
                                                                                              : BinOp::Mod;
      left = binary(op, left, parse_pow(), t.line);
    }
    return left;
  }

  Expr* parse_pow() {
    // ** groups to the left in this loop, so "2 ** 3 ** 2" is (2 ** 3) ** 2, which is 64. Its
    // operands come from parse_unary(true), so filters bind tighter: in "a ** b | abs", abs
    // applies to b.
    Expr* left = parse_unary(true);
    while (is_op("**")) {
      const int line = next().line;
      left = binary(BinOp::Pow, left, parse_unary(true), line);
    }
    return left;
  }

  Expr* parse_unary(bool with_filter) {
    // The operand of a sign is parsed without filters, and the filters after it then apply to the
    // signed value. In "-x | abs" the inner call parses x, and the outer one wraps it in Neg and
    // applies abs to -x.
    DepthGuard guard(*this);
    Expr* e;
    const int line = cur().line;
    if (skip_op("-")) {
      e = node(UnaryExpr{{ExprKind::Neg, line}, parse_unary(false)});
    } else if (skip_op("+")) {
      e = node(UnaryExpr{{ExprKind::Pos, line}, parse_unary(false)});
    } else {
      e = parse_primary();
    }
    e = parse_postfix(e);
    if (with_filter) e = parse_filter_chain(e);
    return e;
  }

  Expr* constant(Value v, int line) {
    // The expression stores the constant's index in t_.constants rather than the value.
    t_.constants.push_back(std::move(v));
    return node(ConstExpr{{ExprKind::Const, line}, static_cast<std::uint32_t>(t_.constants.size() - 1)});
  }

  Expr* name_expr(const Token& tok) {
    // Only the innermost loop or macro is marked, by name text, so it records that it refers to
    // loop, varargs, kwargs or caller.
    if (tok.text == "loop" && !loops_.empty()) loops_.back()->uses_loop = true;
    if (!macros_.empty()) {
      if (tok.text == "varargs") macros_.back()->uses_varargs = true;
      if (tok.text == "kwargs") macros_.back()->uses_kwargs = true;
      if (tok.text == "caller") macros_.back()->uses_caller = true;
    }
    return node(NameExpr{{ExprKind::Name, tok.line}, t_.symbol(tok.text), tok.text});
  }

  Expr* parse_primary() {
    const Token& tok = cur();
    switch (tok.type) {
      case Tok::Name: {
        ++i_;
        const std::string_view n = tok.text;
        // These literal names are matched before variable lookup, so true/True, false/False and
        // none/None cannot be used as variables.
        if (n == "true" || n == "True") return constant(Value::boolean(true), tok.line);
        if (n == "false" || n == "False") return constant(Value::boolean(false), tok.line);
        if (n == "none" || n == "None") return constant(Value::none(), tok.line);
        return name_expr(tok);
      }
      case Tok::String: return parse_string();
      case Tok::Int: {
        ++i_;
        // Underscores are removed first. from_chars then fails on values outside int64, such as
        // 9223372036854775808.
        std::string digits;
        for (char c : tok.text)
          if (c != '_') digits.push_back(c);
        std::int64_t v = 0;
        const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (res.ec != std::errc()) fail("integer literal too large", tok.line);
        return constant(Value::integer(v), tok.line);
      }
      case Tok::Float: {
        ++i_;
        // Underscores are removed as for integers, and strtod converts the rest.
        std::string digits;
        for (char c : tok.text)
          if (c != '_') digits.push_back(c);
        return constant(Value::number(std::strtod(digits.c_str(), nullptr)), tok.line);
      }
      case Tok::Op:
        if (tok.text == "(") return parse_paren();
        if (tok.text == "[") return parse_list();
        if (tok.text == "{") return parse_dict();
        // Any other operator cannot start an expression.
        [[fallthrough]];
      default: unexpected();
    }
  }

  Expr* parse_string() {
    const int line = cur().line;
    std::string_view first = cur().text;
    ++i_;
    // The quotes are cut off. A lone literal without escapes borrows its text straight from the
    // template source, with no copy.
    std::string_view body = first.substr(1, first.size() - 2);
    if (cur().type != Tok::String && body.find('\\') == std::string_view::npos)
      return constant(Value::borrowed(body), line);
    std::string text;
    decode_escapes(body, text, line);
    // Adjacent literals are concatenated, so 'a' "b" gives "ab", and every part is escape-decoded.
    while (cur().type == Tok::String) {  // adjacent literals concatenate
      const std::string_view t = next().text;
      decode_escapes(t.substr(1, t.size() - 2), text, line);
    }
    // Constants are shared by every render of the template, possibly on
    // several threads at once: they must not own counted storage.
    return constant(Value::borrowed(t_.arena.copy_text(text)), line);
  }

  Expr* parse_paren() {
    const int line = next().line;
    // "()" is an empty tuple, "(x)" is just x, and "(x,)" is a one-item tuple.
    if (skip_op(")")) return node(SeqExpr{{ExprKind::Tuple, line}, {}});
    Expr* first = parse_expression(true);
    if (skip_op(")")) return first;
    std::vector<Expr*> items{first};
    while (skip_op(",")) {
      if (is_op(")")) break;
      items.push_back(parse_expression(true));
    }
    expect_op(")");
    return node(SeqExpr{{ExprKind::Tuple, line}, make_span(arena_, items)});
  }

  Expr* parse_list() {
    // Trailing commas are allowed. The final ++i_ consumes the ']' that stopped the loop.
    const int line = next().line;
    std::vector<Expr*> items;
    while (!is_op("]")) {
      if (!items.empty()) expect_op(",");
      if (is_op("]")) break;
      items.push_back(parse_expression(true));
    }
    ++i_;
    return node(SeqExpr{{ExprKind::List, line}, make_span(arena_, items)});
  }

  Expr* parse_dict() {
    // Keys and values are parallel spans, and each key must be followed by ':'. The final ++i_
    // consumes the '}'.
    const int line = next().line;
    std::vector<Expr*> keys, values;
    while (!is_op("}")) {
      if (!keys.empty()) expect_op(",");
      if (is_op("}")) break;
      keys.push_back(parse_expression(true));
      expect_op(":");
      values.push_back(parse_expression(true));
    }
    ++i_;
    return node(DictExpr{{ExprKind::Dict, line}, make_span(arena_, keys), make_span(arena_, values)});
  }

  // Loops so that chains like "a.b[0](x).c" apply left to right. After a dot, an integer indexes
  // the value: "items.0" becomes an item lookup with the constant 0, not an attribute.
  Expr* parse_postfix(Expr* e) {
    while (true) {
      if (is_op(".")) {
        const int line = next().line;
        if (cur().type == Tok::Name) {
          e = node(AttrExpr{{ExprKind::Attr, line}, e, next().text});
        } else if (cur().type == Tok::Int) {
          Expr* index = parse_primary();
          e = node(ItemExpr{{ExprKind::Item, line}, e, index});
        } else {
          unexpected("a name");
        }
      } else if (is_op("[")) {
        e = parse_subscript(e);
      } else if (is_op("(")) {
        e = parse_call(e);
      } else {
        return e;
      }
    }
  }

  Expr* parse_subscript(Expr* object) {
    DepthGuard guard(*this);
    const int line = next().line;
    // parts holds start, stop and step, indexed by how many colons have been seen. "x[1:]" gives
    // Slice(1, null, null) and "x[::2]" gives Slice(null, null, 2). A third colon or two
    // expressions in one slot fails, and "x[]" fails as an empty subscript.
    Expr* parts[3] = {nullptr, nullptr, nullptr};
    int colons = 0;
    while (!is_op("]")) {
      if (is_op(":")) {
        if (++colons > 2) unexpected();
        ++i_;
        continue;
      }
      if (parts[colons] != nullptr) unexpected("']'");
      parts[colons] = parse_expression(true);
      if (colons == 0 && is_op(",")) {  // d[a, b] indexes with a tuple
        std::vector<Expr*> items{parts[0]};
        while (skip_op(",")) {
          if (is_op("]")) break;
          items.push_back(parse_expression(true));
        }
        parts[0] = node(SeqExpr{{ExprKind::Tuple, line}, make_span(arena_, items)});
      }
    }
    ++i_;
    if (colons == 0) {
      if (parts[0] == nullptr) fail("expected subscript expression", line);
      return node(ItemExpr{{ExprKind::Item, line}, object, parts[0]});
    }
    return node(SliceExpr{{ExprKind::Slice, line}, object, parts[0], parts[1], parts[2]});
  }

  // A name directly followed by '=' starts a keyword argument, and after the first keyword every
  // argument must be a keyword. Trailing commas are allowed, and * or ** unpacking fails at parse
  // time.
  Span<Arg> parse_args() {
    expect_op("(");
    SmallVector<Arg, 6> args;
    bool keywords = false;
    while (!is_op(")")) {
      if (!args.empty()) expect_op(",");
      if (is_op(")")) break;
      if (is_op("*") || is_op("**")) fail("argument unpacking is not supported", cur().line);
      if (cur().type == Tok::Name && peek().type == Tok::Op && peek().text == "=") {
        const std::string_view name = next().text;
        ++i_;
        args.push_back({name, parse_expression(true)});
        keywords = true;
      } else {
        if (keywords) fail("positional argument follows keyword argument", cur().line);
        args.push_back({{}, parse_expression(true)});
      }
    }
    ++i_;
    return make_span(arena_, args);
  }

  Expr* parse_call(Expr* callee) {
    DepthGuard guard(*this);
    const int line = cur().line;
    return node(CallExpr{{ExprKind::Call, line}, callee, parse_args()});
  }

  // Filter and test names may be dotted. The result is one view running from the first name's
  // bytes to the last's, which works because all token texts view the same source string.
  std::string_view dotted_name() {
    const std::size_t start = i_;
    expect_name();
    while (is_op(".") && peek().type == Tok::Name) i_ += 2;
    const Token& a = toks_[start];
    const Token& b = toks_[i_ - 1];
    return std::string_view(a.text.data(), static_cast<std::size_t>(b.text.data() + b.text.size() - a.text.data()));
  }

  // Unknown filter names fail here at parse time, and the id from find_filter is stored with the
  // node. value is nullptr for filter and set blocks.
  FilterExpr* parse_filter(Expr* value) {
    const int line = cur().line;
    const std::string_view name = dotted_name();
    const int id = find_filter(name);
    if (id < 0) fail("no filter named '" + std::string(name) + "'", line);
    Span<Arg> args;
    if (is_op("(")) args = parse_args();
    return node(FilterExpr{{ExprKind::Filter, line}, value, static_cast<std::uint16_t>(id), name, args});
  }

  // After a primary, a '|' adds a filter, is adds a test and '(' calls the result, in any order:
  // "x|f is t" tests the filtered value.
  Expr* parse_filter_chain(Expr* e) {
    while (true) {
      if (skip_op("|")) {
        e = parse_filter(e);
      } else if (is_name("is")) {
        e = parse_test(e);
      } else if (is_op("(")) {
        e = parse_call(e);
      } else {
        return e;
      }
    }
  }

  // "x is not t" sets negated. Arguments come in parentheses or as one bare operand, as in "n is
  // divisibleby 3", which passes 3. else, or and and are excluded, so in "x is defined and y" the
  // and stays the boolean operator.
  Expr* parse_test(Expr* value) {
    const int line = next().line;
    const bool negated = skip_name("not");
    const std::string_view name = dotted_name();
    const int id = find_test(name);
    if (id < 0) fail("no test named '" + std::string(name) + "'", line);
    Span<Arg> args;
    if (is_op("(")) {
      args = parse_args();
    } else if ((cur().type == Tok::Name || cur().type == Tok::String || cur().type == Tok::Int ||
                cur().type == Tok::Float || is_op("[") || is_op("{")) &&
               !is_name("else") && !is_name("or") && !is_name("and")) {
      if (is_name("is")) fail("you cannot chain multiple tests with is", cur().line);
      DepthGuard guard(*this);
      // The bare operand is a primary with postfix operators only, with no operators or filters:
      // "x is sameas y.z" passes y.z.
      Expr* arg = parse_postfix(parse_primary());
      std::vector<Arg> one{{{}, arg}};
      args = make_span(arena_, one);
    }
    return node(TestExpr{{ExprKind::Test, line}, value, static_cast<std::uint16_t>(id), negated, name, args});
  }

  const std::vector<Token>& toks_;
  Template& t_;
  Arena& arena_;
  // Cursor into toks_.
  std::size_t i_ = 0;
  int depth_ = 0;
  // Taken when the Parser is constructed, so stack use is measured from where parsing started.
  const char* stack_floor_ = stack_floor();
  // Enclosing loops of the current macro body, innermost last.
  std::vector<ForStmt*> loops_;
  // Enclosing macros and call blocks, innermost last.
  std::vector<MacroStmt*> macros_;
};

}  // namespace

// Fills tmpl's root, symbols, constants and arena from the tokens. The tokens must end with Eof,
// as lex always produces.
void parse_tokens(const std::vector<Token>& tokens, Template& tmpl) { Parser(tokens, tmpl).run(); }

}  // namespace tessil::jinja
