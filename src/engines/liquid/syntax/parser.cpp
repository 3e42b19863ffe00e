// Tokens into the syntax tree: tags and their blocks, markup expressions, filters checked against the table.
#include "engines/liquid/syntax/parser.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "engines/liquid/syntax/expr_lexer.hpp"
#include "engines/liquid/limits.hpp"

namespace tessil::liquid {
namespace {

using K = ExprToken::Kind;

// Recursive-descent parser over the tokens of one tag's markup.
class MarkupParser {
 public:
  // The markup text is kept only to quote it in error messages.
  MarkupParser(std::vector<ExprToken> tokens, std::string_view markup)
      : toks_(std::move(tokens)), markup_(markup) {}

  // Reading past the end returns the final token, which is always End, so lookahead never goes out
  // of range.
  const ExprToken& peek(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  bool at(K kind) const { return peek().kind == kind; }
  bool at_word(std::string_view w) const { return at(K::Identifier) && peek().text == w; }
  bool accept(K kind) {
    if (!at(kind)) return false;
    ++pos_;
    return true;
  }
  bool accept_word(std::string_view w) {
    if (!at_word(w)) return false;
    ++pos_;
    return true;
  }

  // Only the first message is kept, and `false` is returned so callers can write `return
  // fail(...)`.
  bool fail(std::string msg) {
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }
  // These names appear in "Expected X but found Y" messages; Integer and Float both show as
  // "number".
  static const char* kind_name(K k) {
    switch (k) {
      case K::Identifier: return "id";
      case K::String: return "string";
      case K::Integer:
      case K::Float: return "number";
      case K::Comparison: return "comparison";
      case K::Dot: return "dot";
      case K::DotDot: return "dotdot";
      case K::Colon: return "colon";
      case K::Comma: return "comma";
      case K::Pipe: return "pipe";
      case K::OpenSquare: return "open_square";
      case K::CloseSquare: return "close_square";
      case K::OpenRound: return "open_round";
      case K::CloseRound: return "close_round";
      case K::End: return "end_of_string";
    }
    return "token";
  }
  // On a match, the token's text can be copied out before the token is consumed.
  bool expect(K kind, std::string_view* text = nullptr) {
    if (!at(kind)) {
      return fail(std::string("Expected ") + kind_name(kind) + " but found " + kind_name(peek().kind) +
                  " in \"" + std::string(markup_) + "\"");
    }
    if (text != nullptr) *text = peek().text;
    ++pos_;
    return true;
  }
  bool expect_end() { return expect(K::End); }

  // Integer tokens parse to `int64_t`, so `9223372036854775808` fails as out of range while
  // `-9223372036854775808` fits. Float tokens become doubles.
  bool parse_number(const ExprToken& t, Value& out) {
    if (t.kind == K::Integer) {
      std::int64_t v = 0;
      auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
      if (r.ec != std::errc()) return fail("Integer literal " + std::string(t.text) + " is out of range");
      out = Value(v);
      return true;
    }
    double d = 0;
    std::from_chars(t.text.data(), t.text.data() + t.text.size(), d);
    out = Value(d);
    return true;
  }

  // A literal, a variable path or a range `(a..b)`.
  bool parse_expr(Expr& out) {
    // `t` refers into `toks_`, which is never changed during parsing, so it stays valid after
    // `pos_` moves on.
    const ExprToken& t = peek();
    switch (t.kind) {
      case K::String:
        out.kind = Expr::Kind::Literal;
        out.literal = Value(t.text);
        ++pos_;
        return true;
      case K::Integer:
      case K::Float:
        out.kind = Expr::Kind::Literal;
        ++pos_;
        return parse_number(t, out.literal);
      case K::OpenRound: {
        ++pos_;
        out.kind = Expr::Kind::Range;
        out.lo = std::make_unique<Expr>();
        out.hi = std::make_unique<Expr>();
        // `(1..n)` gives a Range whose low bound is the literal 1 and whose high bound is the
        // variable `n`.
        if (!parse_range_bound(*out.lo) || !expect(K::DotDot) || !parse_range_bound(*out.hi)) return false;
        return expect(K::CloseRound);
      }
      case K::Identifier:
        return parse_variable(out);
      default:
        return fail(std::string(kind_name(t.kind)) + " is not a valid expression in \"" + std::string(markup_) + "\"");
    }
  }

  // Range bounds are plain values, never nested ranges.
  bool parse_range_bound(Expr& out) {
    // Rejects `((1..2)..3)`; any other expression may be a bound.
    if (at(K::OpenRound)) return fail("Nested ranges are not allowed in \"" + std::string(markup_) + "\"");
    return parse_expr(out);
  }

  bool parse_variable(Expr& out) {
    const std::string_view name = peek().text;
    ++pos_;
    // The keywords below are literals only when no path follows, so `nil.x` is a variable rooted
    // at `nil`.
    const bool has_path = at(K::Dot) || at(K::OpenSquare);
    if (!has_path) {
      out.kind = Expr::Kind::Literal;
      // `nil` and `null` leave the literal default-constructed.
      if (name == "nil" || name == "null") return true;
      if (name == "true") return out.literal = Value(true), true;
      if (name == "false") return out.literal = Value(false), true;
      if (name == "empty") return out.literal = Value(EmptyLiteral{}), true;
      if (name == "blank") return out.literal = Value(BlankLiteral{}), true;
    }
    out.kind = Expr::Kind::Variable;
    out.name = std::string(name);
    while (true) {
      // A dotted step keeps its key with `bracket` false; that is how `a.size` stays open to the
      // size/first/last properties.
      if (accept(K::Dot)) {
        std::string_view key;
        if (!expect(K::Identifier, &key)) return false;
        PathStep step;
        step.key = std::string(key);
        out.path.push_back(std::move(step));
      } else if (accept(K::OpenSquare)) {
        PathStep step;
        step.bracket = true;
        auto index = std::make_unique<Expr>();
        if (!parse_expr(*index) || !expect(K::CloseSquare)) return false;
        // Constant indexes are resolved now: `a["k"]` stores key `k` with `bracket` set, and
        // `a[0]` stores int index 0. Anything else, such as a variable, float or nil, is kept for
        // evaluation at render time.
        if (index->kind == Expr::Kind::Literal && index->literal.is_string()) {
          step.key = index->literal.as_string();
        } else if (index->kind == Expr::Kind::Literal && index->literal.is_int()) {
          step.int_key = true;
          step.int_index = index->literal.as_int();
        } else {
          step.index = std::move(index);
        }
        out.path.push_back(std::move(step));
      } else {
        return true;
      }
    }
  }

  // `expr | filter: arg, key: value | ...`
  bool parse_output(Output& out) {
    // Filters are appended in source order, so they apply left to right.
    if (!parse_expr(out.expr)) return false;
    while (accept(K::Pipe)) {
      std::string_view name;
      if (!expect(K::Identifier, &name)) return false;
      FilterCall call;
      call.spec = find_filter(name);
      // Unknown filters fail at parse time rather than at render time.
      if (call.spec == nullptr) return fail("Unknown filter '" + std::string(name) + "'");
      if (accept(K::Colon)) {
        do {
          // An identifier followed by a colon is a keyword argument: in `default: 'x',
          // allow_false: true`, the args are `['x']` and the keyword is `allow_false`. Both kinds
          // may be mixed in any order.
          if (at(K::Identifier) && peek(1).kind == K::Colon) {
            std::string key(peek().text);
            pos_ += 2;
            Expr value;
            if (!parse_expr(value)) return false;
            call.keyword_args.emplace_back(std::move(key), std::move(value));
          } else {
            call.args.emplace_back();
            if (!parse_expr(call.args.back())) return false;
          }
        } while (accept(K::Comma));
      }
      // Only positional arguments count toward the spec's bounds; keyword arguments are checked
      // separately below.
      if (call.args.size() < call.spec->min_args || call.args.size() > call.spec->max_args) {
        return fail("wrong number of arguments for filter '" + std::string(name) + "' (given " +
                    std::to_string(call.args.size()) + ")");
      }
      for (const auto& [key, value] : call.keyword_args) {
        // `allow_false` is the only keyword accepted, and only for filters whose spec sets
        // `takes_allow_false`.
        if (!(call.spec->takes_allow_false && key == "allow_false")) {
          return fail("filter '" + std::string(name) + "' has no argument '" + key + "'");
        }
      }
      out.filters.push_back(std::move(call));
    }
    return true;
  }

  bool parse_comparison(Comparison& out) {
    if (!parse_expr(out.left)) return false;
    // Without an operator or `contains`, `op` stays None and the comparison is the left expression
    // alone.
    if (at(K::Comparison)) {
      const std::string_view op = peek().text;
      ++pos_;
      if (op == "==") out.op = CompareOp::Eq;
      else if (op == "!=" || op == "<>") out.op = CompareOp::Ne;
      else if (op == "<") out.op = CompareOp::Lt;
      else if (op == ">") out.op = CompareOp::Gt;
      else if (op == "<=") out.op = CompareOp::Le;
      else out.op = CompareOp::Ge;
      return parse_expr(out.right);
    }
    if (accept_word("contains")) {
      out.op = CompareOp::Contains;
      return parse_expr(out.right);
    }
    return true;
  }

  // For `a and b or c`, the terms are `[a, b, c]` and `join_is_and` is `[true, false]`. The whole
  // markup must be consumed.
  bool parse_condition(Condition& out) {
    out.terms.emplace_back();
    if (!parse_comparison(out.terms.back())) return false;
    while (at_word("and") || at_word("or")) {
      // There is one join per operator, so there is always one join fewer than there are terms.
      out.join_is_and.push_back(peek().text == "and");
      ++pos_;
      out.terms.emplace_back();
      if (!parse_comparison(out.terms.back())) return false;
    }
    return expect_end();
  }

  const std::string& error() const { return error_; }
  std::size_t position() const { return pos_; }

 private:
  std::vector<ExprToken> toks_;
  std::string_view markup_;
  std::size_t pos_ = 0;
  std::string error_;
};

// The tag name is the first run of non-space characters, except that `#` on its own is the name
// even in `#note`. For `  if x > 1 `, the result is `("if", "x > 1")`.
std::pair<std::string_view, std::string_view> split_tag(std::string_view markup) {
  markup = strip_left(markup);
  std::size_t i = 0;
  if (!markup.empty() && markup[0] == '#') {
    i = 1;  // inline comment tag
  } else {
    while (i < markup.size() && !is_strip_space(markup[i])) ++i;
  }
  return {markup.substr(0, i), strip_right(strip_left(markup.substr(i)))};
}

// These are the lexer's identifier rules, except that `?` may appear only as the final character;
// used for the names of assign, capture and counters.
bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  const char c = s[0];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char d = s[i];
    const bool ok = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9') ||
                    d == '_' || d == '-' || (d == '?' && i + 1 == s.size());
    if (!ok) return false;
  }
  return true;
}

// Where a block body stopped: at an intermediate or closing tag, or at the
// end of the input.
struct BlockEnd {
  // Set when the token stream ended; otherwise `tag`, `markup` and `line` describe the tag that
  // stopped the body.
  bool eof = false;
  std::string_view tag;
  std::string_view markup;
  int line = 1;
};

// A node is blank when it prints nothing but white space: white-space text,
// assign, capture, and block tags whose bodies are all blank. The white-space
// text inside a blank block tag is dropped, so that tags laid out on their
// own lines leave no empty lines behind.
bool is_blank_text(std::string_view s) { return strip_left(s).empty(); }

// Declared ahead because node and block blankness call each other recursively.
bool is_blank(const Block& body);

bool is_blank(const Node& node) {
  if (const auto* t = std::get_if<TextNode>(&node.v)) return is_blank_text(t->text);
  // Assign and capture print nothing where they stand, so they are blank whatever their markup or
  // body.
  if (std::holds_alternative<AssignNode>(node.v) || std::holds_alternative<CaptureNode>(node.v)) return true;
  if (const auto* n = std::get_if<IfNode>(&node.v)) {
    for (const IfBranch& b : n->branches) {
      if (!is_blank(b.body)) return false;
    }
    return is_blank(n->else_body);
  }
  if (const auto* n = std::get_if<CaseNode>(&node.v)) {
    // `else` clauses of `case` are stored among the clauses, so this loop covers them too.
    for (const CaseClause& c : n->clauses) {
      if (!is_blank(c.body)) return false;
    }
    return true;
  }
  if (const auto* n = std::get_if<ForNode>(&node.v)) return is_blank(n->body) && is_blank(n->else_body);
  return false;
}

bool is_blank(const Block& body) {
  for (const Node& n : body) {
    if (!is_blank(n)) return false;
  }
  return true;
}

// Only called on blank nodes, so every text node removed here is whitespace. Nested block tags
// were already handled when their own body was parsed.
void drop_blank_text(Block& body) {
  std::erase_if(body, [](const Node& n) { return std::holds_alternative<TextNode>(n.v); });
}

// Capture counts as blank but is not touched here, so the whitespace it records is kept.
void drop_blank_text_if_blank(Node& node) {
  if (!is_blank(node)) return;
  if (auto* n = std::get_if<IfNode>(&node.v)) {
    for (IfBranch& b : n->branches) drop_blank_text(b.body);
    drop_blank_text(n->else_body);
  } else if (auto* c = std::get_if<CaseNode>(&node.v)) {
    for (CaseClause& cl : c->clauses) drop_blank_text(cl.body);
  } else if (auto* f = std::get_if<ForNode>(&node.v)) {
    drop_blank_text(f->body);
    drop_blank_text(f->else_body);
  }
}

class TemplateParser {
 public:
  // A pointer rather than a reference, so the `liquid` tag can temporarily swap in its own line
  // stream.
  explicit TemplateParser(TokenStream& tokens) : tokens_(&tokens) {}

  Result<Block, SyntaxError> parse_document() {
    Block body;
    BlockEnd end;
    if (!parse_body(body, end, 0)) return unexpected(std::move(error_));
    // A stray delimiter at top level, such as `{% endif %}` with no `if`, ends the outer body
    // early and is reported here.
    if (!end.eof) {
      return unexpected(SyntaxError{"Unexpected tag '" + std::string(end.tag) + "'", end.line});
    }
    return body;
  }

 private:
  static bool is_delimiter(std::string_view tag) {
    // Any tag beginning with `end` counts as a delimiter, `endfoo` included; the enclosing block
    // then reports it as a bad delimiter.
    return tag == "else" || tag == "elsif" || tag == "when" || tag.substr(0, 3) == "end";
  }

  // Overwrites any earlier error; parser errors carry only a line, leaving the column at 0.
  bool fail(std::string message, int line) {
    error_ = SyntaxError{std::move(message), line};
    return false;
  }

  template <class F>
  bool with_markup(std::string_view markup, int line, F&& f) {
    // Tokenizing and parsing errors both become a SyntaxError at the tag's line.
    auto toks = tokenize_expression(markup);
    if (!toks) return fail(toks.error(), line);
    MarkupParser p(std::move(toks.value()), markup);
    if (!f(p)) return fail(p.error(), line);
    return true;
  }

  // Reads the next token into `t`; a lexer error becomes the parser's.
  bool next_token(Token& t) {
    auto tok = tokens_->next();
    if (!tok) {
      error_ = std::move(tok.error());
      return false;
    }
    t = tok.value();
    return true;
  }

  bool parse_body(Block& out, BlockEnd& end, int depth) {
    // Checked on entry, and each nested block body adds one level, so deeply nested tags fail
    // before the recursion grows unbounded.
    if (depth > limits::kMaxNestingDepth) {
      return fail("Nesting too deep (more than " + std::to_string(limits::kMaxNestingDepth) + " levels)",
                  last_line_);
    }
    while (true) {
      Token t;
      if (!next_token(t)) return false;
      // Remembered so the nesting error above can report the line of the last token read.
      last_line_ = t.line;
      switch (t.kind) {
        case Token::Kind::End:
          end = BlockEnd{true, {}, {}, t.line};
          return true;
        case Token::Kind::Text:
          out.push_back(Node{t.line, TextNode{t.content}});
          break;
        case Token::Kind::Output: {
          OutputNode node;
          if (!with_markup(t.content, t.line, [&](MarkupParser& p) { return p.parse_output(node.output) && p.expect_end(); }))
            return false;
          out.push_back(Node{t.line, std::move(node)});
          break;
        }
        case Token::Kind::Tag: {
          auto [name, markup] = split_tag(t.content);
          // A stray `endraw` or `endcomment` goes on to `parse_tag` and fails there as an unknown
          // tag, instead of closing an enclosing block.
          if (is_delimiter(name) && name != "endraw" && name != "endcomment") {
            end = BlockEnd{false, name, markup, t.line};
            return true;
          }
          const std::size_t before = out.size();
          // Saved so the `liquid` tag can count the newlines between the tag start and its markup.
          tag_content_ = t.content;
          if (!parse_tag(name, markup, t.line, out, depth)) return false;
          // Only a tag that appended exactly one node is checked for blankness; comments, `#` and
          // empty raw blocks append nothing.
          if (out.size() == before + 1) drop_blank_text_if_blank(out.back());
          break;
        }
      }
    }
  }

  // Parses a block tag's body up to one of `allowed` (intermediate or end
  // tags); fails naming the tag when the input ends first.
  bool parse_child(std::string_view tag, Block& body, BlockEnd& end, int depth) {
    if (!parse_body(body, end, depth + 1)) return false;
    // Reaching the end of input inside a block names the unclosed tag and reports the last line.
    if (end.eof) return fail("'" + std::string(tag) + "' tag was never closed", end.line);
    return true;
  }

  // For `{% if x %}…{% endfor %}`, the message reads "'endfor' is not a valid delimiter for if
  // tags. use endif".
  bool bad_delimiter(std::string_view tag, const BlockEnd& end) {
    std::string message = "'";
    message += end.tag;
    message += "' is not a valid delimiter for ";
    message += tag;
    message += " tags. use end";
    message += tag;
    return fail(std::move(message), end.line);
  }

  bool parse_tag(std::string_view name, std::string_view markup, int line, Block& out, int depth) {
    // Inline comment tags produce no node and are otherwise ignored.
    if (name == "#") return true;
    if (name == "assign") return parse_assign(markup, line, out);
    if (name == "capture") return parse_capture(markup, line, out, depth);
    if (name == "if" || name == "unless") return parse_if(name, markup, line, out, depth);
    if (name == "case") return parse_case(markup, line, out, depth);
    if (name == "for") return parse_for(markup, line, out, depth);
    if (name == "break" || name == "continue") {
      // Any markup after `break` or `continue` is rejected.
      if (!markup.empty()) return fail("Syntax Error in '" + std::string(name) + "' - Valid syntax: " + std::string(name), line);
      if (name == "break") out.push_back(Node{line, BreakNode{}});
      else out.push_back(Node{line, ContinueNode{}});
      return true;
    }
    if (name == "cycle") return parse_cycle(markup, line, out);
    if (name == "increment" || name == "decrement") {
      if (!is_identifier(markup)) {
        return fail("Syntax Error in '" + std::string(name) + "' - Valid syntax: " + std::string(name) + " [var]", line);
      }
      out.push_back(Node{line, CounterNode{std::string(markup), name == "increment"}});
      return true;
    }
    // The comment consumes its tokens straight from the stream, up to the matching `endcomment`,
    // and appends nothing.
    if (name == "comment") return skip_comment(line);
    if (name == "raw") {
      // The raw body is read from the source itself, which also moves the lexer past `endraw`; an
      // empty body adds no node.
      auto body = tokens_->raw_body(line);
      if (!body) {
        error_ = std::move(body.error());
        return false;
      }
      if (!body.value().empty()) out.push_back(Node{line, TextNode{body.value()}});
      return true;
    }
    if (name == "echo") {
      OutputNode node;
      if (!with_markup(markup, line, [&](MarkupParser& p) { return p.parse_output(node.output) && p.expect_end(); }))
        return false;
      out.push_back(Node{line, std::move(node)});
      return true;
    }
    if (name == "liquid") {
      // The markup may start on a later line than the tag name.
      const int first_line =
          line + static_cast<int>(std::count(tag_content_.data(), markup.data(), '\n'));
      LiquidTagStream inner(markup, first_line);
      TokenStream* saved = tokens_;
      // The inner stream's nodes are appended directly to `out` as siblings, and the saved stream
      // is restored before any return, even after a failure.
      tokens_ = &inner;
      BlockEnd end;
      const bool ok = parse_body(out, end, depth + 1);
      tokens_ = saved;
      if (!ok) return false;
      // A delimiter with no opener inside the `liquid` tag, such as a lone `endif`, ends its body
      // early and is reported here.
      if (!end.eof) return fail("Unexpected tag '" + std::string(end.tag) + "'", end.line);
      return true;
    }
    if (name == "include" || name == "render") {
      // Only the tag name is kept; the markup is discarded.
      out.push_back(Node{line, PartialNode{std::string(name)}});
      return true;
    }
    return fail("Unknown tag '" + std::string(name) + "'", line);
  }

  bool parse_assign(std::string_view markup, int line, Block& out) {
    // The first `=` splits the name from the value; `split_tag` already stripped the name's left
    // side, so only its right side is stripped here.
    const std::size_t eq = markup.find('=');
    const std::string_view name = eq == std::string_view::npos ? markup : strip_right(markup.substr(0, eq));
    if (eq == std::string_view::npos || !is_identifier(name)) {
      return fail("Syntax Error in 'assign' - Valid syntax: assign [var] = [source]", line);
    }
    AssignNode node;
    node.name = std::string(name);
    if (!with_markup(markup.substr(eq + 1), line,
                     [&](MarkupParser& p) { return p.parse_output(node.value) && p.expect_end(); }))
      return false;
    out.push_back(Node{line, std::move(node)});
    return true;
  }

  bool parse_capture(std::string_view markup, int line, Block& out, int depth) {
    // The whole markup must be one identifier, so `capture x y` fails.
    if (!is_identifier(markup)) return fail("Syntax Error in 'capture' - Valid syntax: capture [var]", line);
    CaptureNode node;
    node.name = std::string(markup);
    BlockEnd end;
    if (!parse_child("capture", node.body, end, depth)) return false;
    if (end.tag != "endcapture") return bad_delimiter("capture", end);
    out.push_back(Node{line, std::move(node)});
    return true;
  }

  bool parse_if(std::string_view tag, std::string_view markup, int line, Block& out, int depth) {
    IfNode node;
    node.negate_first = tag == "unless";
    std::string_view cond_markup = markup;
    int cond_line = line;
    while (true) {
      IfBranch branch;
      // Each condition is parsed at the line of its own `if` or `elsif` tag, so errors point at
      // the right tag.
      if (!with_markup(cond_markup, cond_line, [&](MarkupParser& p) { return p.parse_condition(branch.condition); }))
        return false;
      BlockEnd end;
      if (!parse_child(tag, branch.body, end, depth)) return false;
      node.branches.push_back(std::move(branch));
      if (end.tag == "elsif") {
        cond_markup = end.markup;
        cond_line = end.line;
        continue;
      }
      if (end.tag == "else") {
        // After `else`, only the closing tag is accepted, so a later `elsif` or a second `else`
        // fails as a bad delimiter.
        if (!parse_child(tag, node.else_body, end, depth)) return false;
      }
      // The closing tag is `endif` for `if` and `endunless` for `unless`.
      if (end.tag != "end" + std::string(tag)) return bad_delimiter(tag, end);
      break;
    }
    out.push_back(Node{line, std::move(node)});
    return true;
  }

  bool parse_when_values(std::string_view markup, int line, std::vector<Expr>& values) {
    return with_markup(markup, line, [&](MarkupParser& p) {
      do {
        values.emplace_back();
        if (!p.parse_expr(values.back())) return false;
      } while (p.accept(K::Comma) || p.accept_word("or"));
      return p.expect_end();
    });
  }

  bool parse_case(std::string_view markup, int line, Block& out, int depth) {
    CaseNode node;
    if (!with_markup(markup, line, [&](MarkupParser& p) { return p.parse_expr(node.subject) && p.expect_end(); }))
      return false;
    // Anything before the first `when` is dropped, like the reference does.
    Block ignored;
    BlockEnd end;
    // The content before the first `when` is still parsed, so it must be valid, but then it is
    // dropped.
    if (!parse_child("case", ignored, end, depth)) return false;
    // More than one `else`, and `when` clauses after an `else`, are accepted; clauses keep their
    // source order.
    while (end.tag == "when" || end.tag == "else") {
      CaseClause clause;
      clause.is_else = end.tag == "else";
      if (!clause.is_else && !parse_when_values(end.markup, end.line, clause.values)) return false;
      if (!parse_child("case", clause.body, end, depth)) return false;
      node.clauses.push_back(std::move(clause));
    }
    if (end.tag != "endcase") return bad_delimiter("case", end);
    out.push_back(Node{line, std::move(node)});
    return true;
  }

  bool parse_for(std::string_view markup, int line, Block& out, int depth) {
    ForNode node;
    const bool ok = with_markup(markup, line, [&](MarkupParser& p) {
      std::string_view var;
      if (!p.expect(K::Identifier, &var)) return false;
      node.var = std::string(var);
      if (!p.accept_word("in")) return p.fail("For loops require an 'in' clause");
      if (!p.parse_expr(node.collection)) return false;
      // `reversed` is recognised only right after the collection. `for x in (1..5) reversed limit:
      // 2, offset: 1` sets all four fields; commas between attributes are optional, and a repeated
      // attribute replaces the earlier one.
      if (p.accept_word("reversed")) node.reversed = true;
      while (p.at(K::Identifier)) {
        const std::string_view attr = p.peek().text;
        if (attr != "limit" && attr != "offset") return p.fail("Invalid attribute '" + std::string(attr) + "' in for loop");
        p.accept(K::Identifier);
        if (!p.expect(K::Colon)) return false;
        auto value = std::make_unique<Expr>();
        if (!p.parse_expr(*value)) return false;
        (attr == "limit" ? node.limit : node.offset) = std::move(value);
        p.accept(K::Comma);
      }
      return p.expect_end();
    });
    if (!ok) return false;
    BlockEnd end;
    if (!parse_child("for", node.body, end, depth)) return false;
    if (end.tag == "else") {
      if (!parse_child("for", node.else_body, end, depth)) return false;
    }
    if (end.tag != "endfor") return bad_delimiter("for", end);
    out.push_back(Node{line, std::move(node)});
    return true;
  }

  bool parse_cycle(std::string_view markup, int line, Block& out) {
    CycleNode node;
    const bool ok = with_markup(markup, line, [&](MarkupParser& p) {
      // A colon as the second token marks a group name, as in `cycle 'g': 'a', 'b'`.
      if (p.peek(1).kind == K::Colon) {
        node.group = std::make_unique<Expr>();
        if (!p.parse_expr(*node.group) || !p.expect(K::Colon)) return false;
      }
      do {
        node.values.emplace_back();
        if (!p.parse_expr(node.values.back())) return false;
      } while (p.accept(K::Comma));
      return p.expect_end();
    });
    if (!ok) return false;
    if (!node.group) {
      // Unnamed cycles with the same values share one counter.
      for (const Expr& e : node.values) {
        // Each value contributes its variant index and its string or integer text, or `v:` and its
        // root variable name, followed by a `\x1f` separator; equal value lists therefore give
        // equal keys.
        node.key += e.kind == Expr::Kind::Literal ? std::to_string(e.literal.storage().index()) + ":" : "v:";
        if (e.kind == Expr::Kind::Literal && e.literal.is_string()) node.key += e.literal.as_string();
        else if (e.kind == Expr::Kind::Literal && e.literal.is_int()) node.key += std::to_string(e.literal.as_int());
        else node.key += e.name;
        node.key += '\x1f';
      }
    }
    out.push_back(Node{line, std::move(node)});
    return true;
  }

  // Skips a comment's body, nested comments and raw blocks included.
  bool skip_comment(int line) {
    // Counts nested `comment`/`endcomment` pairs so that only the matching `endcomment` ends the
    // skip.
    int nesting = 1;
    while (true) {
      Token t;
      if (!next_token(t)) return false;
      if (t.kind == Token::Kind::End) return fail("'comment' tag was never closed", line);
      // Text and output tokens inside a comment are simply discarded.
      if (t.kind != Token::Kind::Tag) continue;
      const std::string_view name = split_tag(t.content).first;
      if (name == "comment") {
        ++nesting;
      } else if (name == "endcomment") {
        if (--nesting == 0) return true;
      } else if (name == "raw") {
        // A raw body is skipped through `raw_body`, so an `endcomment` written inside it does not
        // end the comment.
        auto body = tokens_->raw_body(t.line);
        if (!body) {
          error_ = std::move(body.error());
          return false;
        }
      }
    }
  }

  TokenStream* tokens_;
  std::string_view tag_content_;  // markup of the tag being parsed
  SyntaxError error_;
  int last_line_ = 1;
};

}  // namespace

// Text nodes in the returned tree are views into `source`.
Result<Block, SyntaxError> parse_template(std::string_view source) {
  Lexer lexer(source);
  TemplateParser parser(lexer);
  return parser.parse_document();
}

}  // namespace tessil::liquid
