// Calls in the interpreter: argument evaluation, calls of callables, methods
// and macros (and the macro objects themselves), `{% call %}` blocks.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/builtins/methods.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"

namespace tessil::jinja {

namespace {

// A macro (or the body of a call block, which has no name of its own)
// bound to the frame it was defined in.
struct MacroObj final : CallableObj {
  const MacroStmt* stmt;
  Frame* scope;
  WeakRef<char> scope_alive;
  bool anonymous;

  MacroObj(const MacroStmt* s, Frame* f, bool no_name)
      : stmt(s), scope(f), scope_alive(f->token()), anonymous(no_name) {}
  Value call(Renderer& r, CallArgs& args, int line) const override {
    if (scope_alive.expired()) fail("macro '" + std::string(stmt->name) + "' called after its scope ended", line);
    return r.call_macro(*stmt, scope, args, line);
  }
  void call_into(Renderer& r, CallArgs& args, int line, std::string& out) const override {
    if (scope_alive.expired()) fail("macro '" + std::string(stmt->name) + "' called after its scope ended", line);
    r.call_macro_into(*stmt, scope, args, line, out);
  }
  std::string_view name() const override { return stmt->name; }
  void str_into(std::string& out) const override {
    if (anonymous) out += "<Macro anonymous>";
    else ((out += "<Macro '") += stmt->name) += "'>";
  }
};

}  // namespace


void CallableObj::call_into(Renderer& r, CallArgs& args, int line, std::string& out) const {
  r.append_output(out, call(r, args, line), line);
}

void CallableObj::str_into(std::string& out) const { ((out += "<function ") += name()) += '>'; }

void Renderer::eval_args(const Span<Arg>& args, Frame& f, CallArgs& out) {
  for (const Arg& a : args) {
    // Leaves are copied straight into place; the rest is moved there.
    if (a.name.empty()) {
      if (is_leaf(a.value)) {
        Value unused;
        out.positional.emplace_back(eval_ref(a.value, f, unused));
      } else {
        out.positional.emplace_back(eval_node(a.value, f));
      }
    } else if (a.name[0] == '*') [[unlikely]] {
      spread_arg(a, f, out);
    } else {
      out.keywords.emplace_back(a.name, eval(a.value, f));
    }
  }
}

// *iterable adds positional arguments, **mapping keyword arguments.
void Renderer::spread_arg(const Arg& a, Frame& f, CallArgs& out) {
  Value v = eval(a.value, f);
  if (a.name.size() == 1) {
    if (v.is(Kind::Map) || v.is_string() || v.is_undefined()) {
      // Python iterates a mapping's keys and a string's characters; those
      // are rare here, so iterate them as the `list` filter does.
      CallArgs none;
      v = apply_filter(*this, find_filter("list"), v, none, a.value->line);
    }
    if (!v.is(Kind::List)) fail(cat({"argument after * must be an iterable, not ", type_name(v)}), a.value->line);
    for (const Value& item : v.as_list().items) out.positional.push_back(item);
    return;
  }
  if (!v.is(Kind::Map)) fail(cat({"argument after ** must be a mapping, not ", type_name(v)}), a.value->line);
  for (const auto& [k, item] : v.as_map().entries) {
    if (!k.is_string()) fail("keywords must be strings", a.value->line);
    out.keywords.emplace_back(k.as_string(), item);
  }
  out.kept.push_back(std::move(v));
}

namespace {

// The methods by which Python changes a list or a dict in place, which
// Jinja2's immutable sandbox refuses (its modifies_known_mutable): a call of
// one fails with the sandbox's text, and says what to do instead.
bool mutates(const Value& self, std::string_view name) {
  static constexpr std::string_view kList[] = {"append", "extend", "insert", "remove", "reverse", "sort"};
  static constexpr std::string_view kMap[] = {"clear", "pop", "popitem", "setdefault", "update"};
  if (self.is(Kind::List) && !self.as_list().tuple) return std::find(std::begin(kList), std::end(kList), name) != std::end(kList);
  if (self.is(Kind::Map)) return std::find(std::begin(kMap), std::end(kMap), name) != std::end(kMap);
  return false;
}

}  // namespace

Value Renderer::eval_call(const CallExpr& c, Frame& f) {
  DepthGuard guard(*this, c.line);
  // obj.method(...) calls the method directly, without a bound-method object.
  if (c.callee->kind == ExprKind::Attr) {
    const auto* attr = static_cast<const AttrExpr*>(c.callee);
    Value scratch;
    return call_attr(c, *attr, eval_ref_before(attr->object, c.args, f, scratch), f);
  }
  const Value callee = eval(c.callee, f);
  CallArgs args;
  eval_args(c.args, f, args);
  return call(callee, args, c.line);
}

Value Renderer::call_attr(const CallExpr& c, const AttrExpr& attr, const Value& self, Frame& f) {
  const int method =
      self.is(Kind::Map) || self.is_string() || self.is(Kind::List) || self.is(Kind::Loop) ? find_method(self, attr.name) : -1;
  if (method >= 0) {
    CallArgs args;
    eval_args(c.args, f, args);
    return call_method(*this, self, method, args, c.line);
  }
  const Value callee = get_attr(self, attr.name, attr.line);
  if (callee.is_undefined() && mutates(self, attr.name)) [[unlikely]]
    fail(cat({"access to attribute '", attr.name, "' of '", type_name(self),
              "' object is unsafe. Templates cannot change lists or maps: build a new one "
              "(l + [x]), or keep a changing value in a namespace"}),
         c.line);
  CallArgs args;
  eval_args(c.args, f, args);
  return call(callee, args, c.line);
}

Value Renderer::make_macro(const MacroStmt& m, Frame& f, bool anonymous) {
  // Macro values never outlive the render: the arena can own them.
  if (scope_.take(sizeof(MacroObj) + 2 * sizeof(void*))) {
    CallableObj& macro = scope_.arena().make<MacroObj>(&m, &f, anonymous);
    return make_callable(unowned(&macro));
  }
  return make_callable(make_ref<MacroObj>(&m, &f, anonymous));
}

Flow Renderer::exec_call_block(const CallBlockStmt& cb, Frame& f, std::string& out) {
  DepthGuard guard(*this, cb.line);
  CallArgs args;
  eval_args(cb.call->args, f, args);
  args.keywords.emplace_back("caller", make_macro(*cb.caller, f, true));
  const Value callee = eval(cb.call->callee, f);
  if (callee.is(Kind::Callable)) {
    DepthGuard call_guard(*this, cb.line);
    callee.as_callable().call_into(*this, args, cb.line, out);
  } else {
    append_output(out, call(callee, args, cb.line), cb.line);
  }
  return Flow::Normal;
}

void Renderer::call_macro_into(const MacroStmt& m, Frame* scope, CallArgs& args, int line, std::string& out) {
  DepthGuard guard(*this, line);
  Frame frame{scope, {}, {}};
  const std::uint32_t n = m.params.size;
  if (args.positional.size() > n && !m.uses_varargs)
    fail("macro '" + std::string(m.name) + "' takes not more than " + std::to_string(n) + " argument(s)", line);
  // Arguments are moved into the frame: `args` belongs to the call
  // expression that built it and is dropped after the call.
  if (args.keywords.empty() && !m.uses_varargs && !m.uses_kwargs && !m.uses_caller) {
    // Positional arguments only (the usual call): no name matching.
    const std::size_t given = args.positional.size();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (i < given) frame.set(m.params[i], std::move(args.positional[i]));
      else if (m.defaults[i] != nullptr) frame.set(m.params[i], eval(m.defaults[i], frame));
      else frame.set(m.params[i], Value::undefined(m.param_names[i]));
    }
  } else {
    bind_macro_args(m, frame, args, line);
  }
  exec_body(m.body, frame, out);
  scope_.check_output(out, line);
}

void Renderer::bind_macro_args(const MacroStmt& m, Frame& frame, CallArgs& args, int line) {
  const std::uint32_t n = m.params.size;
  SmallVector<Value*, 8> bound;
  for (std::uint32_t i = 0; i < n; ++i) bound.push_back(nullptr);
  for (std::size_t i = 0; i < args.positional.size() && i < n; ++i) bound[i] = &args.positional[i];
  std::vector<std::pair<Value, Value>> extra_kwargs;
  Value caller;
  for (auto& [name, value] : args.keywords) {
    bool matched = false;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (m.param_names[i] == name) {
        if (bound[i] != nullptr)
          fail("macro '" + std::string(m.name) + "' got multiple values for argument '" + std::string(name) + "'",
               line);
        bound[i] = &value;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (name == "caller" && m.uses_caller) {
      caller = std::move(value);
    } else if (m.uses_kwargs) {
      extra_kwargs.emplace_back(Value::borrowed(name), std::move(value));
    } else {
      fail("macro '" + std::string(m.name) + "' takes no keyword argument '" + std::string(name) + "'", line);
    }
  }
  // Defaults are evaluated at call time, after the earlier parameters.
  for (std::uint32_t i = 0; i < n; ++i) {
    if (bound[i] != nullptr) frame.set(m.params[i], std::move(*bound[i]));
    else if (m.defaults[i] != nullptr) frame.set(m.params[i], eval(m.defaults[i], frame));
    else frame.set(m.params[i], Value::undefined(m.param_names[i]));
  }
  if (m.uses_varargs) {
    std::vector<Value> rest;
    for (std::size_t i = n; i < args.positional.size(); ++i) rest.push_back(args.positional[i]);
    frame.set(t_.varargs_symbol, Value::list(std::move(rest), true));
  }
  if (m.uses_kwargs) frame.set(t_.kwargs_symbol, Value::map(std::move(extra_kwargs)));
  if (m.uses_caller) frame.set(t_.caller_symbol, caller.is_undefined() ? Value::undefined("caller") : caller);
}

Value Renderer::call_macro(const MacroStmt& m, Frame* scope, CallArgs& args, int line) {
  Scratch out(*this);
  call_macro_into(m, scope, args, line, out.text());
  return out.finish();
}

bool Renderer::print_call(const CallExpr& c, Frame& f, std::string& out) {
  // Only plain calls of a named callable (a macro, `caller`); method calls
  // and the rest take the general path.
  if (c.callee->kind != ExprKind::Name) return false;
  const Value callee = lookup(*static_cast<const NameExpr*>(c.callee), f);
  if (!callee.is(Kind::Callable)) return false;
  DepthGuard guard(*this, c.line);
  CallArgs args;
  eval_args(c.args, f, args);
  DepthGuard call_guard(*this, c.line);
  callee.as_callable().call_into(*this, args, c.line, out);
  return true;
}

Value Renderer::call(const Value& callee, CallArgs& args, int line) {
  DepthGuard guard(*this, line);
  switch (callee.kind()) {
    case Kind::Callable: return callee.as_callable().call(*this, args, line);
    case Kind::Loop: {
      // loop(children) in a `recursive` loop renders the body again.
      LoopObj& l = callee.as_loop();
      if (!l.stmt->recursive) fail("'LoopContext' object is not callable", line);
      if (!l.running && l.frame_alive.expired()) fail("loop called after it ended", line);
      if (args.positional.size() != 1 || !args.keywords.empty()) fail("loop() takes exactly one argument", line);
      std::string out;
      render_loop(*l.stmt, *l.frame, args.positional[0], l.depth0 + 1, out);
      return Value::string(std::move(out));
    }
    case Kind::Undefined: fail_undefined(callee, line);
    default: fail("'" + std::string(type_name(callee)) + "' object is not callable", line);
  }
}

}  // namespace tessil::jinja
