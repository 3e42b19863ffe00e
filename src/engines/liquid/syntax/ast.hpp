// Syntax tree of a parsed template. Text nodes point into the template
// source, which outlives the tree (both live for one render call).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engines/liquid/runtime/filters.hpp"
#include "engines/liquid/runtime/value.hpp"

namespace tessil::liquid {

struct Expr;

// One step of a variable path: `.key` or `[index]`. A dotted key may also
// name the `size`, `first` and `last` properties.
struct PathStep {
  std::string key;
  std::unique_ptr<Expr> index;  // set for `[...]` with a non-constant index
  bool bracket = false;         // written with brackets (no size/first/last)
  bool int_key = false;         // constant integer index
  std::int64_t int_index = 0;
};

struct Expr {
  enum class Kind : std::uint8_t { Literal, Variable, Range };
  Kind kind = Kind::Literal;
  Value literal;
  std::string name;  // root variable
  std::vector<PathStep> path;
  std::unique_ptr<Expr> lo;  // range bounds
  std::unique_ptr<Expr> hi;
};

struct FilterCall {
  const FilterSpec* spec = nullptr;
  std::vector<Expr> args;
  std::vector<std::pair<std::string, Expr>> keyword_args;
};

// An expression followed by filters, as in `{{ x | upcase }}`.
struct Output {
  Expr expr;
  std::vector<FilterCall> filters;
};

enum class CompareOp : std::uint8_t { None, Eq, Ne, Lt, Gt, Le, Ge, Contains };

struct Comparison {
  Expr left;
  CompareOp op = CompareOp::None;
  Expr right;
};

// Comparisons joined by `and` / `or`, which group from the right:
// `a and b or c` means `a and (b or c)`.
struct Condition {
  std::vector<Comparison> terms;
  std::vector<bool> join_is_and;  // join_is_and[i] joins terms[i] and terms[i + 1]
};

struct Node;
using Block = std::vector<Node>;

struct TextNode { std::string_view text; };
struct OutputNode { Output output; };
struct AssignNode { std::string name; Output value; };
struct CaptureNode { std::string name; Block body; };
struct IfBranch { Condition condition; Block body; };
struct IfNode {
  bool negate_first = false;  // `unless`
  std::vector<IfBranch> branches;
  Block else_body;
};
struct CaseClause {
  bool is_else = false;
  std::vector<Expr> values;
  Block body;
};
struct CaseNode { Expr subject; std::vector<CaseClause> clauses; };
struct ForNode {
  std::string var;
  Expr collection;
  bool reversed = false;
  std::unique_ptr<Expr> limit;
  std::unique_ptr<Expr> offset;
  Block body;
  Block else_body;
};
struct BreakNode {};
struct ContinueNode {};
struct CycleNode {
  std::unique_ptr<Expr> group;
  std::string key;  // counter name of an unnamed cycle
  std::vector<Expr> values;
};
struct CounterNode { std::string name; bool increment = true; };
// `include` and `render`: there is no file system to read partials from.
struct PartialNode { std::string tag; };

struct Node {
  int line = 1;
  std::variant<TextNode, OutputNode, AssignNode, CaptureNode, IfNode, CaseNode, ForNode, BreakNode,
               ContinueNode, CycleNode, CounterNode, PartialNode>
      v;
};

}  // namespace tessil::liquid
