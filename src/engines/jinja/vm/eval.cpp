// Expression evaluation of the interpreter.
#include <cstring>
#include <optional>
#include <string>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/builtins/methods.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"
#include "engines/jinja/pycompat/text.hpp"

namespace tessil::jinja {

namespace {

// `a + b` or `a ~ b` of two strings, the commonest operation of chat
// templates ('<|im_start|>' + message.role + '\n'): written once, straight
// into the arena, instead of built in a std::string and copied there.
Value join_strings(std::string_view a, std::string_view b, int line) {
  const std::size_t n = a.size() + b.size();
  limits::check_string(n, line);
  if (n == 0) return Value::borrowed({});
  // Where binary_op would have put it, so that memory is counted the same way.
  if (n <= kArenaStringBytes)
    if (char* storage = RenderScope::allocate_text(n)) {
      if (!a.empty()) std::memcpy(storage, a.data(), a.size());
      if (!b.empty()) std::memcpy(storage + a.size(), b.data(), b.size());
      return Value::borrowed({storage, n});
    }
  std::string out;
  out.reserve(n);
  out.append(a).append(b);
  return Value::string(std::move(out));
}

}  // namespace

const Value* Renderer::map_entry_in_place(const AttrExpr& a, const Frame& f) const {
  const Value* obj;
  if (a.object->kind == ExprKind::Name) obj = &lookup(*static_cast<const NameExpr*>(a.object), f);
  else if (a.object->kind == ExprKind::Const) obj = &t_.constants[static_cast<const ConstExpr*>(a.object)->index];
  // `a.b.c`: an entry of an immutable map lives as long as the map does.
  else if (a.object->kind == ExprKind::Attr) obj = map_entry_in_place(*static_cast<const AttrExpr*>(a.object), f);
  else return nullptr;
  if (obj == nullptr) return nullptr;
  if (!obj->is(Kind::Map) || is_map_method(a.name)) return nullptr;
  return obj->as_map().find(a.name);
}

const Value* Renderer::item_in_place(const ItemExpr& it, const Frame& f) {
  const Expr* key_expr = it.index;
  if (!is_leaf(key_expr)) return nullptr;
  const Value* obj;
  const Expr* o = it.object;
  if (o->kind == ExprKind::Name) obj = &lookup(*static_cast<const NameExpr*>(o), f);
  else if (o->kind == ExprKind::Const) obj = &t_.constants[static_cast<const ConstExpr*>(o)->index];
  else if (o->kind == ExprKind::Attr) obj = map_entry_in_place(*static_cast<const AttrExpr*>(o), f);
  else if (o->kind == ExprKind::Item) obj = item_in_place(*static_cast<const ItemExpr*>(o), f);
  else return nullptr;
  if (obj == nullptr) return nullptr;
  const Value& key = leaf_ref(key_expr, f);
  const Value* found = nullptr;
  if (obj->is(Kind::Map)) {
    found = obj->as_map().find(key);
  } else if (obj->is(Kind::List) && key.is_integral()) {
    const auto& items = obj->as_list().items;
    std::int64_t i = key.as_int();
    if (i < 0) i += static_cast<std::int64_t>(items.size());
    if (i >= 0 && i < static_cast<std::int64_t>(items.size())) found = &items[static_cast<std::size_t>(i)];
  }
  if (found != nullptr && !scope_.step()) [[unlikely]] RenderScope::fail_steps(it.line);
  return found;
}

const Value& Renderer::attr_ref(const AttrExpr& a, Frame& f, Value& scratch) {
  const Value* obj = nullptr;
  if (a.object->kind == ExprKind::Name) obj = &lookup(*static_cast<const NameExpr*>(a.object), f);
  else if (a.object->kind == ExprKind::Attr) obj = map_entry_in_place(*static_cast<const AttrExpr*>(a.object), f);
  if (obj == nullptr) {
    scratch = eval_attr(a, f);
    return scratch;
  }
  if (obj->is(Kind::Map) && !is_map_method(a.name)) {
    if (const Value* v = obj->as_map().find(a.name)) return *v;
    scratch = Value::undefined(a.name);  // what get_attr gives for a missing key
    return scratch;
  }
  // What eval_attr does, on the object already read (loop.index0, ...).
  DepthGuard guard(*this, a.line);
  scratch = get_attr(*obj, a.name, a.line);
  return scratch;
}

bool Renderer::compare_once(CmpOp op, const Value& left, const Value& right, int line) {
  // Comparing and searching strings, lists and maps costs their size.
  charge(scan_cost(left) + scan_cost(right), line);
  // Two texts, the usual comparison (message.role == 'user'): what equals()
  // would do and count, without its dispatch.
  if ((op == CmpOp::Eq || op == CmpOp::Ne) && left.is_string() && right.is_string()) {
    const std::string_view a = left.as_string(), b = right.as_string();
    bool same = a.size() == b.size();
    if (same) {
      charge(a.size(), 0);  // as equals() counts it
      same = same_bytes(a.data(), b.data(), a.size());
    }
    return same == (op == CmpOp::Eq);
  }
  switch (op) {
    case CmpOp::Eq: return equals(left, right);
    case CmpOp::Ne: return !equals(left, right);
    case CmpOp::Lt: return compare(left, right, line) < 0;
    case CmpOp::Le: return compare(left, right, line) <= 0;
    case CmpOp::Gt: return compare(left, right, line) > 0;
    case CmpOp::Ge: return compare(left, right, line) >= 0;
    case CmpOp::In: return contains(right, left, line);
    case CmpOp::NotIn: return !contains(right, left, line);
  }
  return false;
}

bool Renderer::compare_truth(const CompareExpr& c, Frame& f) {
  DepthGuard guard(*this, c.line);
  if (c.ops.size == 1) {
    // One comparison, the usual case (message.role == 'user'): both sides
    // read in place, no copies.
    const Expr* r = c.operands[0];
    if (r->kind == ExprKind::Const) {
      Value left_scratch;
      const Value& left = eval_ref(c.first, f, left_scratch);
      const Value& right = t_.constants[static_cast<const ConstExpr*>(r)->index];
      const CmpOp op = c.ops[0];
      if ((op == CmpOp::Eq || op == CmpOp::Ne) && left.is_string() && right.is_string()) {
        // compare_once's text path, inline: the same work in the same order.
        const std::string_view a = left.as_string(), b = right.as_string();
        charge(a.size() + b.size(), c.line);
        bool same = a.size() == b.size();
        if (same) {
          charge(a.size(), 0);
          same = same_bytes(a.data(), b.data(), a.size());
        }
        return same == (op == CmpOp::Eq);
      }
      return compare_once(op, left, right, c.line);
    }
    Value left_scratch, right_scratch;
    const Value& left = eval_ref_before(c.first, c.operands[0], f, left_scratch);
    const Value& right = eval_ref(c.operands[0], f, right_scratch);
    return compare_once(c.ops[0], left, right, c.line);
  }
  Value left = eval(c.first, f);
  for (std::uint32_t i = 0; i < c.ops.size; ++i) {
    Value right = eval(c.operands[i], f);
    if (!compare_once(c.ops[i], left, right, c.line)) return false;
    left = std::move(right);
  }
  return true;
}

Value Renderer::eval_compare(const CompareExpr& c, Frame& f) { return Value::boolean(compare_truth(c, f)); }

bool Renderer::other_truth(const Expr* e, Frame& f) {
  switch (e->kind) {
    case ExprKind::Test: return test_truth(*static_cast<const TestExpr*>(e), f);
    case ExprKind::Not: {
      DepthGuard guard(*this, e->line);
      return !truth(static_cast<const UnaryExpr*>(e)->operand, f);
    }
    case ExprKind::Binary: {
      // `a and b` is b when a is true, else a: its truth is that of both.
      const auto& b = *static_cast<const BinaryExpr*>(e);
      if (b.op != BinOp::And && b.op != BinOp::Or) break;
      DepthGuard guard(*this, b.line);
      if (b.op == BinOp::And) return truth(b.left, f) && truth(b.right, f);
      return truth(b.left, f) || truth(b.right, f);
    }
    default: break;
  }
  Value scratch;
  return truthy(eval_ref(e, f, scratch));
}

bool Renderer::folded(const SliceExpr& s) {
  // A constant, or a sign or `not` of one: what Jinja2 folds.
  auto literal = [](const Expr* e) {
    if (e == nullptr) return true;
    while (e->kind == ExprKind::Neg || e->kind == ExprKind::Pos || e->kind == ExprKind::Not)
      e = static_cast<const UnaryExpr*>(e)->operand;
    return e->kind == ExprKind::Const;
  };
  return literal(s.object) && literal(s.start) && literal(s.stop) && literal(s.step);
}

Value Renderer::eval_slice(const SliceExpr& s, Frame& f) {
  DepthGuard guard(*this, s.line);
  const Value obj = eval(s.object, f);
  const Value start = s.start ? eval(s.start, f) : Value::none();
  const Value stop = s.stop ? eval(s.stop, f) : Value::none();
  const Value step = s.step ? eval(s.step, f) : Value::none();
  Value r = slice(obj, start, stop, step, s.line, folded(s));
  if (r.is(Kind::List)) charge(r.as_list().items.size() * sizeof(Value), s.line);
  return r;
}

Value Renderer::eval_dict(const DictExpr& d, Frame& f) {
  DepthGuard guard(*this, d.line);
  std::vector<std::pair<Value, Value>> entries;
  entries.reserve(d.keys.size);
  for (std::uint32_t i = 0; i < d.keys.size; ++i) {
    Value k = eval(d.keys[i], f);
    Value v = eval(d.values[i], f);
    check_hashable(k, d.line);
    bool replaced = false;  // a repeated key keeps its first position
    for (auto& [ek, ev] : entries) {
      if (equals(ek, k)) {
        ev = std::move(v);
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.emplace_back(std::move(k), std::move(v));
  }
  charge(entries.size() * 2 * sizeof(Value), d.line);
  return Value::map(std::move(entries));
}

// A dispatcher with a small stack frame: each kind of node is evaluated by
// its own function, which takes the depth check (leaves, handled by eval,
// do not recurse and need none), so this one only jumps there.
Value Renderer::eval_node(const Expr* e, Frame& f) {
  switch (e->kind) {
    case ExprKind::Const: return t_.constants[static_cast<const ConstExpr*>(e)->index];
    case ExprKind::Name: return lookup(*static_cast<const NameExpr*>(e), f);
    case ExprKind::Attr: return eval_attr(*static_cast<const AttrExpr*>(e), f);
    case ExprKind::Item: return eval_item(*static_cast<const ItemExpr*>(e), f);
    case ExprKind::Slice: return eval_slice(*static_cast<const SliceExpr*>(e), f);
    case ExprKind::Call: return eval_call(*static_cast<const CallExpr*>(e), f);
    case ExprKind::Filter: return eval_filter(*static_cast<const FilterExpr*>(e), f);
    case ExprKind::Test: return eval_test(*static_cast<const TestExpr*>(e), f);
    case ExprKind::Neg:
    case ExprKind::Pos:
    case ExprKind::Not: return eval_unary(*static_cast<const UnaryExpr*>(e), f);
    case ExprKind::Binary: return eval_binary(*static_cast<const BinaryExpr*>(e), f);
    case ExprKind::Compare: return eval_compare(*static_cast<const CompareExpr*>(e), f);
    case ExprKind::Cond: return eval_cond(*static_cast<const CondExpr*>(e), f);
    case ExprKind::List:
    case ExprKind::Tuple: return eval_seq(*static_cast<const SeqExpr*>(e), f);
    case ExprKind::Dict: return eval_dict(*static_cast<const DictExpr*>(e), f);
  }
  return Value();
}

Value Renderer::eval_attr(const AttrExpr& a, Frame& f) {
  DepthGuard guard(*this, a.line);
  Value scratch;
  return get_attr(eval_ref(a.object, f, scratch), a.name, a.line);
}

Value Renderer::eval_item(const ItemExpr& it, Frame& f) {
  DepthGuard guard(*this, it.line);
  Value obj_scratch, index_scratch;
  const Value& obj = eval_ref_before(it.object, it.index, f, obj_scratch);
  return get_item(obj, eval_ref(it.index, f, index_scratch), it.line);
}

Value Renderer::eval_unary(const UnaryExpr& u, Frame& f) {
  DepthGuard guard(*this, u.line);
  if (u.kind == ExprKind::Not) return Value::boolean(!truth(u.operand, f));
  Value v = eval(u.operand, f);
  if (u.kind == ExprKind::Neg) return negate(v, u.line);
  if (v.is(Kind::Bool)) return Value::integer(v.as_int());
  if (!v.is_number()) {
    if (v.is_undefined()) fail_undefined(v, u.line);
    fail("bad operand type for unary +: '" + std::string(type_name(v)) + "'", u.line);
  }
  return v;
}

Value Renderer::eval_binary(const BinaryExpr& b, Frame& f) {
  DepthGuard guard(*this, b.line);
  Value left_scratch, right_scratch;
  if (b.op == BinOp::And || b.op == BinOp::Or) {
    // `left` is no longer read once the right side runs.
    const Value& left = eval_ref(b.left, f, left_scratch);
    if (b.op == BinOp::And) return truthy(left) ? eval(b.right, f) : left;
    return truthy(left) ? left : eval(b.right, f);
  }
  const Value& left = eval_ref_before(b.left, b.right, f, left_scratch);
  return combine(b.op, left, eval_ref(b.right, f, right_scratch), b.line);
}

Value Renderer::combine(BinOp op, const Value& left, const Value& right, int line) {
  if ((op == BinOp::Add || op == BinOp::Concat) && left.is_string() && right.is_string() &&
      !(op == BinOp::Add && (left.is_markup() || right.is_markup()))) {
    Value r = join_strings(left.as_string(), right.as_string(), line);
    charge(r.as_string().size(), line);
    return r;
  }
  Value r = binary_op(op, left, right, line);
  if (r.is_string()) charge(r.as_string().size(), line);
  else if (r.is(Kind::List)) charge(r.as_list().items.size() * sizeof(Value), line);
  return r;
}

void Renderer::print_joined(const BinaryExpr& top, Frame& f, std::string& out, int line) {
  // The chain's nodes, outermost first: ((a + b) ~ c) + d gives + ~ +.
  // Chains are short; a long one is printed the general way.
  constexpr std::size_t kMaxChain = 32;
  const BinaryExpr* chain[kMaxChain];
  std::size_t length = 0;
  const Expr* e = &top;
  while (e->kind == ExprKind::Binary) {
    const auto* b = static_cast<const BinaryExpr*>(e);
    if (b->op != BinOp::Add && b->op != BinOp::Concat) break;
    if (length == kMaxChain) {
      Value scratch;
      append_output(out, eval_ref(&top, f, scratch), line);
      return;
    }
    chain[length++] = b;
    e = b->left;
  }
  DepthGuard guard(*this, top.line);
  const std::size_t mark = out.size();
  // While every operand so far is plain text (a string, not markup), the
  // value so far is out[mark, end); from the first operand that is not, it
  // is `acc`.
  bool in_out;
  Value acc;
  {
    Value scratch;
    const Value& first = is_leaf(e) ? leaf_ref(e, f) : eval_ref(e, f, scratch);
    in_out = first.is_string() && !first.is_markup();
    if (in_out) out.append(first.as_string());
    else acc = first;
  }
  // The checks and the work of join_strings on the value so far in `out`
  // and `right`, without building the string; when `right` is no plain
  // text, the value so far moves into `acc` and is combined the general
  // way (which escapes text added to markup). Inlined: it runs for every
  // piece.
  auto join = [&](const BinaryExpr& b, const Value& right) __attribute__((always_inline)) {
    if (right.is_string() && !right.is_markup()) {
      const std::string_view text = right.as_string();
      const std::size_t n = out.size() - mark + text.size();
      if (n > scope_.limits().max_output_bytes) [[unlikely]] fail("string too long", b.line);
      if (n > scope_.string_room()) [[unlikely]] RenderScope::fail_memory(b.line);
      out.append(text);
      charge(n, b.line);
      return;
    }
    acc = Value::string(out.substr(mark));
    out.resize(mark);
    in_out = false;
    acc = combine(b.op, acc, right, b.line);
  };
  for (std::size_t k = length; k-- > 0;) {
    const BinaryExpr& b = *chain[k];
    const Expr* r = b.right;
    // What evaluating the node would count (the outermost was counted
    // above): no node below is open while its right side runs.
    if (in_out && is_leaf(r)) {
      // A constant or a variable: nothing nested runs, and no scratch
      // value is needed.
      if (k != 0 && !scope_.enter_leaf()) [[unlikely]] scope_.fail_leaf(b.line);
      join(b, leaf_ref(r, f));
      continue;
    }
    Value scratch;
    if (in_out) {
      if (k != 0) {
        DepthGuard node_guard(*this, b.line);
        join(b, eval_ref(r, f, scratch));
      } else {
        join(b, eval_ref(r, f, scratch));
      }
      continue;
    }
    std::optional<DepthGuard> node_guard;
    if (k != 0) node_guard.emplace(*this, b.line);
    acc = combine(b.op, acc, eval_ref(b.right, f, scratch), b.line);
  }
  if (in_out) scope_.check_output(out, line);
  else append_output(out, acc, line);
}

Value Renderer::eval_cond(const CondExpr& c, Frame& f) {
  DepthGuard guard(*this, c.line);
  if (truth(c.cond, f)) return eval(c.then, f);
  return c.otherwise ? eval(c.otherwise, f) : Value::undefined({});
}

Value Renderer::eval_seq(const SeqExpr& s, Frame& f) {
  DepthGuard guard(*this, s.line);
  std::vector<Value> items;
  items.reserve(s.items.size);
  for (const Expr* item : s.items) items.push_back(eval(item, f));
  charge(items.size() * sizeof(Value), s.line);
  return Value::list(std::move(items), s.kind == ExprKind::Tuple);
}

}  // namespace tessil::jinja
