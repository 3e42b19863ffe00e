// Expression evaluation of the interpreter.
#include <string>

#include "engines/jinja/error.hpp"
#include "engines/jinja/methods.hpp"
#include "engines/jinja/operations.hpp"
#include "engines/jinja/renderer.hpp"

namespace tessil::jinja {

// Searches from the innermost frame outward but stops before the frame with no parent; names not
// found in a nested frame, and all names at the root, are read from globals_ by the same symbol
// number.
const Value& Renderer::lookup(const NameExpr& n, const Frame& f) const {
  for (const Frame* frame = &f; frame->parent != nullptr; frame = frame->parent)
    if (const Value* v = frame->find(n.symbol)) return *v;
  return globals_[n.symbol];
}

// Evaluates the arguments in source order, an unnamed one into positional and a named one into
// keywords with its name, so keywords keep the order they were written in.
void Renderer::eval_args(const Span<Arg>& args, Frame& f, CallArgs& out) {
  for (const Arg& a : args) {
    if (a.name.empty()) out.positional.push_back(eval(a.value, f));
    else out.keywords.emplace_back(a.name, eval(a.value, f));
  }
}

Value Renderer::eval_call(const CallExpr& c, Frame& f) {
  // obj.method(...) calls the method directly, without a bound-method object.
  if (c.callee->kind == ExprKind::Attr) {
    const auto* attr = static_cast<const AttrExpr*>(c.callee);
    Value scratch;
    const Value& self = eval_ref_before(attr->object, c.args, f, scratch);
    // Only maps, strings and loop objects are searched for methods, and a found method wins over a
    // map key of the same name; every other kind, or a name with no method, falls to attribute
    // lookup below.
    const int method = self.is(Kind::Map) || self.is_string() || self.is(Kind::Loop) ? find_method(self, attr->name) : -1;
    if (method >= 0) {
      CallArgs args;
      eval_args(c.args, f, args);
      return call_method(*this, self, method, args, c.line);
    }
    // Here the attribute is read before the arguments are evaluated, so a failing lookup stops the
    // call before any argument runs.
    const Value callee = get_attr(self, attr->name, attr->line);
    CallArgs args;
    eval_args(c.args, f, args);
    return call(callee, args, c.line);
  }
  const Value callee = eval(c.callee, f);
  CallArgs args;
  eval_args(c.args, f, args);
  return call(callee, args, c.line);
}

// A chain such as 1 < 3 < 2 evaluates each operand once and stops at the first false link: 1 < 3
// holds, 3 becomes the left side, 3 < 2 fails, and false returns with nothing after 2 evaluated.
// An empty chain gives true.
Value Renderer::eval_compare(const CompareExpr& c, Frame& f) {
  Value left = eval(c.first, f);
  for (std::uint32_t i = 0; i < c.ops.size; ++i) {
    Value right = eval(c.operands[i], f);
    bool result = false;
    switch (c.ops[i]) {
      case CmpOp::Eq: result = equals(left, right); break;
      case CmpOp::Ne: result = !equals(left, right); break;
      case CmpOp::Lt: result = compare(left, right, c.line) < 0; break;
      case CmpOp::Le: result = compare(left, right, c.line) <= 0; break;
      case CmpOp::Gt: result = compare(left, right, c.line) > 0; break;
      case CmpOp::Ge: result = compare(left, right, c.line) >= 0; break;
      // For in and not in the container is the right operand: 'a' in s asks contains(s, 'a').
      case CmpOp::In: result = contains(right, left, c.line); break;
      case CmpOp::NotIn: result = !contains(right, left, c.line); break;
    }
    if (!result) return Value::boolean(false);
    left = std::move(right);
  }
  return Value::boolean(true);
}

// The object is evaluated before start, stop and step; an omitted part passes as none. Only a list
// result is charged, at sizeof(Value) per item.
Value Renderer::eval_slice(const SliceExpr& s, Frame& f) {
  const Value obj = eval(s.object, f);
  const Value start = s.start ? eval(s.start, f) : Value::none();
  const Value stop = s.stop ? eval(s.stop, f) : Value::none();
  const Value step = s.step ? eval(s.step, f) : Value::none();
  Value r = slice(obj, start, stop, step, s.line);
  if (r.is(Kind::List)) charge(r.as_list().items.size() * sizeof(Value), s.line);
  return r;
}

Value Renderer::eval_filter(const FilterExpr& fe, Frame& f) {
  Value scratch;
  const Value& input = eval_ref_before(fe.value, fe.args, f, scratch);
  CallArgs args;
  eval_args(fe.args, f, args);
  return apply_filter(*this, fe.filter, input, args, fe.line);
}

Value Renderer::eval_test(const TestExpr& te, Frame& f) {
  Value scratch;
  const Value& input = eval_ref_before(te.value, te.args, f, scratch);
  CallArgs args;
  eval_args(te.args, f, args);
  const bool r = apply_test(*this, te.test, input, args, te.line);
  // negated is set for `is not`; a true result with negated set gives false, so the != acts as an
  // exclusive or.
  return Value::boolean(r != te.negated);
}

Value Renderer::eval_dict(const DictExpr& d, Frame& f) {
  std::vector<std::pair<Value, Value>> entries;
  entries.reserve(d.keys.size);
  for (std::uint32_t i = 0; i < d.keys.size; ++i) {
    Value k = eval(d.keys[i], f);
    Value v = eval(d.values[i], f);
    // Maps, namespaces and lists that are not tuples cannot be keys, so such a key fails after its
    // value has been evaluated.
    if (k.is(Kind::Map) || (k.is(Kind::List) && !k.as_list().tuple) || k.is(Kind::Namespace))
      fail("unhashable type: '" + std::string(type_name(k)) + "'", d.line);
    bool replaced = false;  // a repeated key keeps its first position
    // A later duplicate overwrites the value in the first key's place: {'a': 1, 'b': 2, 'a': 3}
    // gives a: 3, b: 2. Each key is compared with all earlier ones, so building takes time
    // quadratic in the entry count.
    for (auto& [ek, ev] : entries) {
      if (equals(ek, k)) {
        ev = std::move(v);
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.emplace_back(std::move(k), std::move(v));
  }
  // Charged after duplicates are merged, two Values per remaining entry.
  charge(entries.size() * 2 * sizeof(Value), d.line);
  return Value::map(std::move(entries));
}

Value Renderer::eval(const Expr* e, Frame& f) {
  // Leaves do not recurse, so they need no depth check.
  if (e->kind == ExprKind::Const) return t_.constants[static_cast<const ConstExpr*>(e)->index];
  if (e->kind == ExprKind::Name) return lookup(*static_cast<const NameExpr*>(e), f);
  DepthGuard guard(*this, e->line);
  switch (e->kind) {
    case ExprKind::Const:
    case ExprKind::Name: break;
    case ExprKind::Attr: {
      const auto* a = static_cast<const AttrExpr*>(e);
      Value scratch;
      return get_attr(eval_ref(a->object, f, scratch), a->name, e->line);
    }
    case ExprKind::Item: {
      const auto* it = static_cast<const ItemExpr*>(e);
      Value obj_scratch, index_scratch;
      const Value& obj = eval_ref_before(it->object, it->index, f, obj_scratch);
      return get_item(obj, eval_ref(it->index, f, index_scratch), e->line);
    }
    case ExprKind::Slice: return eval_slice(*static_cast<const SliceExpr*>(e), f);
    case ExprKind::Call: return eval_call(*static_cast<const CallExpr*>(e), f);
    case ExprKind::Filter: return eval_filter(*static_cast<const FilterExpr*>(e), f);
    case ExprKind::Test: return eval_test(*static_cast<const TestExpr*>(e), f);
    case ExprKind::Neg: return negate(eval(static_cast<const UnaryExpr*>(e)->operand, f), e->line);
    case ExprKind::Pos: {
      Value v = eval(static_cast<const UnaryExpr*>(e)->operand, f);
      // Unary plus turns a bool into its integer, so +true gives 1; other numbers come back
      // unchanged, and an undefined operand fails as undefined rather than with the type message.
      if (v.is(Kind::Bool)) return Value::integer(v.as_int());
      if (!v.is_number()) {
        if (v.is_undefined()) fail_undefined(v, e->line);
        fail("bad operand type for unary +: '" + std::string(type_name(v)) + "'", e->line);
      }
      return v;
    }
    case ExprKind::Not: {
      Value scratch;
      return Value::boolean(!truthy(eval_ref(static_cast<const UnaryExpr*>(e)->operand, f, scratch)));
    }
    case ExprKind::Binary: {
      const auto* b = static_cast<const BinaryExpr*>(e);
      Value left_scratch, right_scratch;
      if (b->op == BinOp::And || b->op == BinOp::Or) {
        // `left` is no longer read once the right side runs.
        const Value& left = eval_ref(b->left, f, left_scratch);
        // And and or return an operand itself, not a bool: 0 or 'x' gives 'x', and 0 and 'x' gives
        // 0 without evaluating 'x'.
        if (b->op == BinOp::And) return truthy(left) ? eval(b->right, f) : left;
        return truthy(left) ? left : eval(b->right, f);
      }
      const Value& left = eval_ref_before(b->left, b->right, f, left_scratch);
      Value r = binary_op(b->op, left, eval_ref(b->right, f, right_scratch), e->line);
      // The result is charged by its size, bytes for a string and sizeof(Value) per item for a
      // list: joining two three-item lists charges six Values.
      if (r.is_string()) charge(r.as_string().size(), e->line);
      else if (r.is(Kind::List)) charge(r.as_list().items.size() * sizeof(Value), e->line);
      return r;
    }
    case ExprKind::Compare: return eval_compare(*static_cast<const CompareExpr*>(e), f);
    case ExprKind::Cond: {
      const auto* c = static_cast<const CondExpr*>(e);
      Value scratch;
      if (truthy(eval_ref(c->cond, f, scratch))) return eval(c->then, f);
      // With no else branch a false condition gives an undefined value.
      return c->otherwise ? eval(c->otherwise, f) : Value::undefined({});
    }
    case ExprKind::List:
    case ExprKind::Tuple: {
      const auto* s = static_cast<const SeqExpr*>(e);
      std::vector<Value> items;
      items.reserve(s->items.size);
      for (const Expr* item : s->items) items.push_back(eval(item, f));
      charge(items.size() * sizeof(Value), e->line);
      return Value::list(std::move(items), e->kind == ExprKind::Tuple);
    }
    case ExprKind::Dict: return eval_dict(*static_cast<const DictExpr*>(e), f);
  }
  return Value();
}

}  // namespace tessil::jinja
