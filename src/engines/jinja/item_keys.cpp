// item_keys() of jinja.hpp: which keys of the maps inside one top-level list
// a template can reach, proven from the syntax tree alone.
//
// The walk follows the values that come from the list: the list itself (L)
// and its items (M), through the names they are stored under, loop
// variables, slices and conditional expressions. An item may only be read
// through a constant key (m['role'], m.role); anything else that could see
// more of it (printing, iterating, `in`, a test, a filter, a method, being
// passed to a call or stored in a namespace or a literal) makes the answer
// "all keys". Tests, `in` and methods also charge a map's size as work, so a
// smaller map would change when a work limit is hit: they are refused too.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/jinja/jinja.hpp"
#include "engines/jinja/builtins/methods.hpp"
#include "engines/jinja/value/value.hpp"
#include "engines/jinja/syntax/ast.hpp"
#include "engines/jinja/syntax/template.hpp"

namespace tessil::jinja {
namespace {

// What an expression may evaluate to: the list, one of its items, or
// neither (bits).
using Shape = std::uint8_t;
constexpr Shape kList = 1;
constexpr Shape kItem = 2;

class KeyReads {
 public:
  KeyReads(const Template& t, std::uint32_t root) : t_(t), shapes_(t.symbol_names.size(), 0) { shapes_[root] = kList; }

  // Walks until the shapes of the names stop growing: a name may be given
  // the list or an item after a use of it that comes earlier in the source.
  std::optional<std::vector<std::string>> run() {
    for (;;) {
      changed_ = false;
      keys_.clear();
      body(t_.root);
      if (refused_) return std::nullopt;
      if (!changed_) return std::move(keys_);
    }
  }

 private:
  void refuse() { refused_ = true; }
  void give(std::uint32_t symbol, Shape s) {
    if ((shapes_[symbol] | s) == shapes_[symbol]) return;
    shapes_[symbol] |= s;
    changed_ = true;
  }
  void read_key(std::string_view key) {
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.emplace_back(key);
  }
  // A value that may be neither the list nor an item.
  void plain(const Expr* e) {
    if (e != nullptr && expr(e) != 0) refuse();
  }
  // A value tested for truth: the list's truth is its length, which stays;
  // an item's would change with its keys.
  void truth(const Expr* e) {
    if (expr(e) & kItem) refuse();
  }
  void args(const Span<Arg>& list) {
    for (const Arg& a : list) plain(a.value);
  }

  Shape expr(const Expr* e) {
    switch (e->kind) {
      case ExprKind::Const: return 0;
      case ExprKind::Name: {
        const auto& n = *static_cast<const NameExpr*>(e);
        // `loop` itself could hand its items on (loop(...), previtem).
        if (n.symbol == t_.loop_symbol && over_list_) refuse();
        return shapes_[n.symbol];
      }
      case ExprKind::Attr: {
        const auto& a = *static_cast<const AttrExpr*>(e);
        if (a.object->kind == ExprKind::Name && static_cast<const NameExpr*>(a.object)->symbol == t_.loop_symbol) {
          const bool neighbour = a.name == "previtem" || a.name == "nextitem";
          return shape_of_attr(shapes_[t_.loop_symbol], a.name) | (neighbour && over_list_ ? kItem : 0);
        }
        return shape_of_attr(expr(a.object), a.name);
      }
      case ExprKind::Item: {
        const auto& it = *static_cast<const ItemExpr*>(e);
        const Shape object = expr(it.object);
        plain(it.index);
        Shape result = 0;
        if (object & kList) result |= kItem;
        if (object & kItem) {
          // A missing key named like a map method gives the bound method,
          // which sees the whole map.
          const Value* key = it.index->kind == ExprKind::Const
                                 ? &t_.constants[static_cast<const ConstExpr*>(it.index)->index]
                                 : nullptr;
          if (key == nullptr || !key->is_string() || is_map_method(key->as_string())) refuse();
          else read_key(key->as_string());
        }
        return result;
      }
      case ExprKind::Slice: {
        const auto& s = *static_cast<const SliceExpr*>(e);
        const Shape object = expr(s.object);
        plain(s.start);
        plain(s.stop);
        plain(s.step);
        if (object & kItem) refuse();
        return object & kList;
      }
      case ExprKind::Call: {
        const auto& c = *static_cast<const CallExpr*>(e);
        plain(c.callee);
        args(c.args);
        return 0;
      }
      case ExprKind::Filter: {
        const auto& fe = *static_cast<const FilterExpr*>(e);
        const Shape value = fe.value != nullptr ? expr(fe.value) : 0;
        args(fe.args);
        // The list's length is its items' count, whatever they hold.
        const bool counts = (fe.name == "length" || fe.name == "count") && fe.args.empty();
        if (value != 0 && (value != kList || !counts)) refuse();
        return 0;
      }
      case ExprKind::Test: {
        const auto& te = *static_cast<const TestExpr*>(e);
        plain(te.value);
        args(te.args);
        return 0;
      }
      case ExprKind::Neg:
      case ExprKind::Pos: plain(static_cast<const UnaryExpr*>(e)->operand); return 0;
      case ExprKind::Not: truth(static_cast<const UnaryExpr*>(e)->operand); return 0;
      case ExprKind::Binary: {
        const auto& b = *static_cast<const BinaryExpr*>(e);
        if (b.op == BinOp::And || b.op == BinOp::Or) {
          // Either side may be the result; the left one is tested for truth.
          const Shape left = expr(b.left);
          if (left & kItem) refuse();
          return left | expr(b.right);
        }
        plain(b.left);
        plain(b.right);
        return 0;
      }
      case ExprKind::Compare: {
        const auto& c = *static_cast<const CompareExpr*>(e);
        plain(c.first);
        for (const Expr* operand : c.operands) plain(operand);
        return 0;
      }
      case ExprKind::Cond: {
        const auto& c = *static_cast<const CondExpr*>(e);
        truth(c.cond);
        return expr(c.then) | (c.otherwise != nullptr ? expr(c.otherwise) : 0);
      }
      case ExprKind::List:
      case ExprKind::Tuple:
        for (const Expr* item : static_cast<const SeqExpr*>(e)->items) plain(item);
        return 0;
      case ExprKind::Dict: {
        const auto& d = *static_cast<const DictExpr*>(e);
        for (const Expr* k : d.keys) plain(k);
        for (const Expr* v : d.values) plain(v);
        return 0;
      }
    }
    refuse();
    return 0;
  }

  // obj.name: on an item, a key read unless the name is a map method; the
  // list has no attributes worth the trouble.
  Shape shape_of_attr(Shape object, std::string_view name) {
    if (object & kList) refuse();
    if (object & kItem) {
      if (is_map_method(name)) refuse();
      else read_key(name);
    }
    return 0;
  }

  // A value stored under the names `targets` (one value, unpacked when
  // there are several).
  void store(const Span<std::uint32_t>& targets, Shape s) {
    if (s == 0) return;
    if (targets.size != 1) {
      refuse();
      return;
    }
    give(targets[0], s);
  }

  void body(const Body& stmts) {
    for (const Stmt* s : stmts) stmt(s);
  }

  void stmt(const Stmt* s) {
    switch (s->kind) {
      case StmtKind::Text:
      case StmtKind::Break:
      case StmtKind::Continue: return;
      case StmtKind::Print: plain(static_cast<const PrintStmt*>(s)->value); return;
      case StmtKind::If: {
        const auto& is = *static_cast<const IfStmt*>(s);
        for (const Expr* c : is.conditions) truth(c);
        for (const Body& b : is.bodies) body(b);
        body(is.otherwise);
        return;
      }
      case StmtKind::For: {
        const auto& fs = *static_cast<const ForStmt*>(s);
        const Shape iterable = expr(fs.iterable);
        // Iterating an item would go through its keys.
        if (iterable & kItem) refuse();
        if (iterable & kList) {
          if (!over_list_) changed_ = true;
          over_list_ = true;
          store(fs.targets, kItem);
        }
        if (fs.filter != nullptr) truth(fs.filter);
        body(fs.body);
        body(fs.otherwise);
        return;
      }
      case StmtKind::Set: {
        const auto& ss = *static_cast<const SetStmt*>(s);
        store(ss.targets, expr(ss.value));
        return;
      }
      case StmtKind::SetAttr: {
        const auto& sa = *static_cast<const SetAttrStmt*>(s);
        plain(sa.object);
        plain(sa.value);
        return;
      }
      case StmtKind::SetBlock: filtered_body(*static_cast<const SetBlockStmt*>(s)); return;
      case StmtKind::Macro: macro(*static_cast<const MacroStmt*>(s)); return;
      case StmtKind::CallBlock: {
        const auto& cb = *static_cast<const CallBlockStmt*>(s);
        plain(cb.call);
        macro(*cb.caller);
        return;
      }
      case StmtKind::FilterBlock: filtered_body(*static_cast<const FilterBlockStmt*>(s)); return;
      case StmtKind::With: {
        const auto& ws = *static_cast<const WithStmt*>(s);
        if (ws.targets.size != ws.values.size) {
          for (const Expr* v : ws.values) plain(v);
        } else {
          for (std::uint32_t i = 0; i < ws.values.size; ++i) give(ws.targets[i], expr(ws.values[i]));
        }
        body(ws.body);
        return;
      }
    }
    refuse();
  }

  // A block whose text goes through filters ({% set x | f %}, {% filter f %}).
  template <class Block>
  void filtered_body(const Block& b) {
    for (const FilterExpr* f : b.filters) plain(f);
    body(b.body);
  }

  void macro(const MacroStmt& m) {
    for (const Expr* d : m.defaults) plain(d);
    body(m.body);
  }

  const Template& t_;
  std::vector<Shape> shapes_;  // by symbol
  std::vector<std::string> keys_;
  bool over_list_ = false;  // some loop runs over the list (its `loop` sees items)
  bool changed_ = false;
  bool refused_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> item_keys(const Template& tmpl, std::string_view name) {
  const auto* found = tmpl.symbols.find(name);
  if (found == tmpl.symbols.end()) return std::vector<std::string>();
  return KeyReads(tmpl, found->second).run();
}

}  // namespace tessil::jinja
