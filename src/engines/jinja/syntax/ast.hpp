// Syntax tree of the Jinja engine (internal).
//
// Nodes live in the template's arena and are trivially destructible: child
// lists are arena spans, texts are views into the template's own copy of the
// source, constants are indices into the template's constant table. Every
// node carries its source line for error messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engines/jinja/internal/arena.hpp"

namespace tessil::jinja {

template <class T>
struct Span {
  T* data = nullptr;
  std::uint32_t size = 0;
  T* begin() const { return data; }
  T* end() const { return data + size; }
  T& operator[](std::size_t i) const { return data[i]; }
  bool empty() const { return size == 0; }
};

template <class Container, class T = std::remove_cvref_t<decltype(*std::declval<const Container&>().data())>>
Span<T> make_span(Arena& arena, const Container& items) {
  return {arena.copy(items), static_cast<std::uint32_t>(items.size())};
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

enum class ExprKind : std::uint8_t {
  Const,      // constant table entry
  Name,       // variable
  Attr,       // obj.name
  Item,       // obj[index]
  Slice,      // obj[start:stop:step]
  Call,       // callee(args)
  Filter,     // value | filter(args)
  Test,       // value is [not] test(args)
  Neg,        // -x
  Pos,        // +x
  Not,        // not x
  Binary,     // arithmetic, ~, and, or
  Compare,    // chained comparisons
  Cond,       // a if cond else b
  List,       // [a, b]
  Tuple,      // (a, b)
  Dict,       // {k: v}
};

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Concat, And, Or };
enum class CmpOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Expr {
  ExprKind kind;
  int line;
};

struct Arg;  // positional (name empty) or keyword argument

struct ConstExpr : Expr {
  std::uint32_t index;
};
struct NameExpr : Expr {
  std::uint32_t symbol;
  std::string_view name;
};
struct AttrExpr : Expr {
  Expr* object;
  std::string_view name;
};
struct ItemExpr : Expr {
  Expr* object;
  Expr* index;
};
struct SliceExpr : Expr {
  Expr* object;
  Expr* start;  // each may be null
  Expr* stop;
  Expr* step;
};
struct Arg {
  std::string_view name;  // empty for a positional argument
  Expr* value;
};
struct CallExpr : Expr {
  Expr* callee;
  Span<Arg> args;
};
struct FilterExpr : Expr {
  Expr* value;  // null inside a filter block / set block chain
  std::uint16_t filter;
  std::string_view name;
  Span<Arg> args;
};
struct TestExpr : Expr {
  Expr* value;
  std::uint16_t test;
  bool negated;
  std::string_view name;
  Span<Arg> args;
};
struct UnaryExpr : Expr {
  Expr* operand;
};
struct BinaryExpr : Expr {
  BinOp op;
  Expr* left;
  Expr* right;
};
struct CompareExpr : Expr {
  Expr* first;
  Span<CmpOp> ops;
  Span<Expr*> operands;
};
struct CondExpr : Expr {
  Expr* cond;
  Expr* then;
  Expr* otherwise;  // null: undefined
};
struct SeqExpr : Expr {  // List and Tuple
  Span<Expr*> items;
};
struct DictExpr : Expr {
  Span<Expr*> keys;
  Span<Expr*> values;
};

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

enum class StmtKind : std::uint8_t {
  Text,
  Print,
  If,
  For,
  Set,         // name(s) = expr
  SetAttr,     // ns.attr = expr
  SetBlock,    // {% set x %}...{% endset %}
  Macro,
  CallBlock,   // {% call m() %}...{% endcall %}
  FilterBlock, // {% filter f %}...{% endfilter %}
  With,
  Break,
  Continue,
};

struct Stmt {
  StmtKind kind;
  int line;
};

using Body = Span<Stmt*>;

struct TextStmt : Stmt {
  std::string_view text;
};
struct PrintStmt : Stmt {
  Expr* value;
};
struct IfStmt : Stmt {
  Span<Expr*> conditions;  // if, elif...
  Span<Body> bodies;       // one per condition
  Body otherwise;
};
struct ForStmt : Stmt {
  Span<std::uint32_t> targets;  // symbols; several unpack each item
  Expr* iterable;
  Expr* filter;  // inline condition, may be null
  Body body;
  Body otherwise;
  bool recursive;
  bool uses_loop;  // the body reads `loop`
};
struct SetStmt : Stmt {
  Span<std::uint32_t> targets;
  Expr* value;
};
struct SetAttrStmt : Stmt {
  Expr* object;
  std::string_view attr;
  Expr* value;
};
struct SetBlockStmt : Stmt {
  std::uint32_t target;
  Span<FilterExpr*> filters;
  Body body;
};
struct MacroStmt : Stmt {
  std::string_view name;
  std::uint32_t symbol;
  Span<std::uint32_t> params;
  Span<std::string_view> param_names;
  Span<Expr*> defaults;  // one per parameter, null when none
  Body body;
  bool uses_varargs;
  bool uses_kwargs;
  bool uses_caller;
};
struct CallBlockStmt : Stmt {
  CallExpr* call;
  MacroStmt* caller;  // the body as a macro named "caller"
};
struct FilterBlockStmt : Stmt {
  Span<FilterExpr*> filters;
  Body body;
};
struct WithStmt : Stmt {
  Span<std::uint32_t> targets;
  Span<Expr*> values;
  Body body;
};

}  // namespace tessil::jinja
