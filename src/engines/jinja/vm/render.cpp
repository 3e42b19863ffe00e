// Statement execution and loops of the interpreter (calls are in calls.cpp,
// filters and tests in filter_application.cpp).
#include <algorithm>
#include <string>

#include "engines/jinja/bindings.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/builtins/extra_globals.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"

namespace tessil::jinja {

// Takes the next pooled buffer while fewer than kScratchLevels are in use and clears whatever an
// earlier user left in it. Past that depth it writes into its own string instead. The depth
// counter is shared by all scratches of the renderer, so scratches must end in the reverse order
// of their creation.
Renderer::Scratch::Scratch(Renderer& r) : r_(r), pooled_(r.scratch_depth_ < kScratchLevels) {
  if (pooled_) {
    text_ = &r.scratch_[r.scratch_depth_++];
    text_->clear();
  } else {
    text_ = &own_;
  }
}

// Frees the level for the next Scratch. A pooled buffer grown past kScratchKeep is released by
// swapping it with an empty string, so a 100 KiB buffer (over 64 KiB) is freed while a 10 KiB one
// keeps its capacity for reuse.
Renderer::Scratch::~Scratch() {
  if (!pooled_) return;
  --r_.scratch_depth_;
  if (text_->capacity() > kScratchKeep) std::string().swap(*text_);
}

// A private buffer can be moved into the value. A pooled one must stay with the pool, so its text
// is copied instead.
Value Renderer::Scratch::finish() {
  if (!pooled_) return Value::string(std::move(own_));
  return Value::copy_string(*text_);
}

// Builds one entry per name, in the order of symbol_names, because lookup indexes initial_globals
// by symbol number. The built-in globals come first, then the environment's extra ones. A name
// found in neither becomes an undefined value that carries the name, so every slot holds something
// readable.
void resolve_globals(Template& t) {
  t.initial_globals.reserve(t.symbol_names.size());
  for (const std::string_view name : t.symbol_names) {
    Value g = find_global(name);
    if (g.is_undefined()) g = find_extra_global(name, t.environment);  // joiner, cycler, strftime_now
    t.initial_globals.emplace_back(g.is_undefined() ? Value::undefined(name) : std::move(g));
  }
}

// Each symbol's slot starts at -1, meaning it still reads the template's initial global. The
// context is applied first and the bindings second, so a binding of the same name overwrites the
// context's value in the same assigned_ slot. Keys that the template never names are skipped, and
// a context that is not an object contributes nothing.
Renderer::Renderer(const Template& tmpl, const nlohmann::ordered_json& context, const Bindings* bindings,
                   const Limits& limits)
    : t_(tmpl), scope_(limits) {
  const std::size_t symbols = t_.initial_globals.size();
  if (symbols > kInlineSymbols) {
    more_slots_ = std::make_unique<std::int32_t[]>(symbols);
    global_slots_ = more_slots_.get();
  }
  std::fill_n(global_slots_, symbols, -1);
  // Each symbol takes at most one slot, so this reservation means assigned_ never reallocates and
  // references into it stay put.
  assigned_.reserve(t_.initial_globals.size());
  if (context.is_object()) {
    for (auto it = context.begin(); it != context.end(); ++it) {
      const auto found = t_.symbols.find(it.key());
      if (found != t_.symbols.end()) set_global(found->second, from_json(it.value(), scope_.arena()));
    }
  }
  if (bindings != nullptr) {
    for (const auto& [name, value] : bindings->variables()) {
      const auto found = t_.symbols.find(name);
      if (found != t_.symbols.end()) set_global(found->second, value);
    }
  }
}

Renderer::~Renderer() {
  for (const auto& weak : namespaces_)
    if (const auto ns = weak.lock()) {
      // Move the attributes out first: destroying them may release other
      // namespaces, and nothing may touch `ns->attrs` while that happens.
      auto attrs = std::move(ns->attrs);
      // A moved-from map is only valid with unspecified contents, so clearing it leaves the
      // namespace in a known empty state.
      ns->attrs.clear();
    }
}

// last_output_size is shared by every render of the template and serves only as a sizing hint,
// which is why relaxed ordering is enough.
std::string Renderer::run() {
  std::string out;
  const Limits& limits = scope_.limits();
  // Room for the last output of this template and a little more, bounded
  // so that one huge output does not make every later render reserve as much.
  constexpr std::size_t kMostReserved = std::size_t{1} << 20;
  const std::size_t last = std::min(t_.last_output_size.load(std::memory_order_relaxed), kMostReserved);
  // Example: a 1000-byte source whose last output was 40000 bytes reserves max(2000, min(45000,
  // max_output_bytes)). A last output over 1 MiB is counted as 1 MiB.
  out.reserve(std::max(t_.source.size() * 2, std::min(last + last / 8, limits.max_output_bytes)));
  exec_body(t_.root, root_, out);
  t_.last_output_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

// Strings are appended as they are, and other values go through the usual printing. The output
// limit is checked after every append, so the error names the line that crossed it.
void Renderer::append_output(std::string& out, const Value& v, int line) {
  if (v.is_string()) out.append(v.as_string());
  // The chat-template environment prints None and booleans as Python does.
  else if (t_.environment.python_printing && (v.is_none() || v.is(Kind::Bool)))
    out += v.is_none() ? "None" : (v.as_bool() ? "True" : "False");
  else append_printed(out, v);
  scope_.check_output(out, line);
}

// Only the top level writes the template's global slots. Any child frame gets a local entry, so a
// `set` inside a loop body or a macro does not leak out.
void Renderer::assign(Frame& f, std::uint32_t symbol, Value v) {
  if (f.parent == nullptr) set_global(symbol, std::move(v));
  else f.set(symbol, std::move(v));
}

// A single target takes the value whole, without unpacking, so in `for x in pairs` x is the pair.
// Several targets need exactly as many items: `a, b = [1, 2, 3]` fails with "too many values to
// unpack".
void Renderer::assign_targets(Frame& f, const Span<std::uint32_t>& targets, const Value& v, int line) {
  if (targets.size == 1) {
    assign(f, targets[0], v);
    return;
  }
  Sequence seq = iterate(v, line);
  const Sequence::View items = seq.get();
  if (items.size() < targets.size) fail("not enough values to unpack", line);
  if (items.size() > targets.size) fail("too many values to unpack", line);
  for (std::uint32_t i = 0; i < targets.size; ++i) assign(f, targets[i], items[i]);
}

// A step is counted before each statement runs. Break and Continue return at once and travel up
// through enclosing bodies until a loop consumes them.
Flow Renderer::exec_body(const Body& body, Frame& f, std::string& out) {
  for (const Stmt* s : body) {
    if (!scope_.step()) [[unlikely]] RenderScope::fail_steps(s->line);
    // The frequent statements are run here; the rest (and the ones that
    // contain bodies) by exec(), whose stack frame is larger.
    switch (s->kind) {
      case StmtKind::Text:
        out.append(static_cast<const TextStmt*>(s)->text);
        scope_.check_output(out, s->line);
        continue;
      case StmtKind::Print: {
        // Printing a macro call, {{ m(...) }}, goes straight to the macro.
        const Expr* value = static_cast<const PrintStmt*>(s)->value;
        // print_call returns false when it cannot handle the call, and the ordinary print path
        // takes over.
        if (value->kind == ExprKind::Call && print_call(*static_cast<const CallExpr*>(value), f, out)) continue;
        exec_print(*static_cast<const PrintStmt*>(s), f, out);
        continue;
      }
      case StmtKind::Set: exec_set(*static_cast<const SetStmt*>(s), f); continue;
      case StmtKind::If: {
        const auto* is = static_cast<const IfStmt*>(s);
        DepthGuard guard(*this, s->line);
        // The else body is the default when no condition holds. An empty chosen body is skipped
        // without a nested exec_body call.
        const Body* taken = &is->otherwise;
        for (std::uint32_t i = 0; i < is->conditions.size; ++i)
          if (truth(is->conditions[i], f)) {
            taken = &is->bodies[i];
            break;
          }
        if (taken->empty()) continue;
        const Flow flow = exec_body(*taken, f, out);
        if (flow != Flow::Normal) return flow;
        continue;
      }
      default: {
        const Flow flow = exec(s, f, out);
        if (flow != Flow::Normal) return flow;
      }
    }
  }
  return Flow::Normal;
}

// A chain of + or ~ goes to print_joined. A filter with an input and no arguments goes to
// print_filter. Anything else is read in place where possible and printed.
void Renderer::exec_print(const PrintStmt& p, Frame& f, std::string& out) {
  const Expr* value = p.value;
  if (value->kind == ExprKind::Binary) {
    const auto* b = static_cast<const BinaryExpr*>(value);
    if (b->op == BinOp::Add || b->op == BinOp::Concat) {
      print_joined(*b, f, out, p.line);
      return;
    }
  }
  if (value->kind == ExprKind::Filter) {
    const auto* fe = static_cast<const FilterExpr*>(value);
    if (fe->args.empty() && fe->value != nullptr) {
      print_filter(*fe, f, out, p.line);
      return;
    }
  }
  Value scratch;
  append_output(out, eval_ref(value, f, scratch), p.line);
}

// The map_entry_in_place path counts here the step that evaluating the attribute would have
// counted; item_in_place counts its own.
void Renderer::exec_set(const SetStmt& ss, Frame& f) {
  if (ss.targets.size != 1) {
    assign_targets(f, ss.targets, eval(ss.value, f), ss.line);
    return;
  }
  // `set x = obj[key]` / `obj.key` of an existing entry: copied once from
  // its place, with the step that evaluating it counts.
  const Expr* e = ss.value;
  const Value* found = nullptr;
  if (e->kind == ExprKind::Item) {
    found = item_in_place(*static_cast<const ItemExpr*>(e), f);
  } else if (e->kind == ExprKind::Attr) {
    found = map_entry_in_place(*static_cast<const AttrExpr*>(e), f);
    if (found != nullptr && !scope_.step()) [[unlikely]] RenderScope::fail_steps(e->line);
  }
  if (found != nullptr) assign(f, ss.targets[0], Value(*found));
  else assign(f, ss.targets[0], eval(e, f));  // moved, not copied
}

// The body writes into a separate buffer rather than the output, so nothing it prints appears. The
// filtered text is assigned instead.
Flow Renderer::exec_set_block(const SetBlockStmt& sb, Frame& f, std::string& /*out*/) {
  DepthGuard guard(*this, sb.line);
  std::string captured;
  exec_body(sb.body, f, captured);
  assign(f, sb.target, apply_filters(sb.filters, Value::string(std::move(captured)), f));
  return Flow::Normal;
}

// Same capture as a set block, but the filtered text is printed where the block stands.
Flow Renderer::exec_filter_block(const FilterBlockStmt& fb, Frame& f, std::string& out) {
  DepthGuard guard(*this, fb.line);
  std::string captured;
  exec_body(fb.body, f, captured);
  append_output(out, apply_filters(fb.filters, Value::string(std::move(captured)), f), fb.line);
  return Flow::Normal;
}

// Every value is evaluated in the outer frame, so in `with a = 1, b = a` the b binding sees the
// outer a, not the new one. Break and Continue from the body pass through unchanged.
Flow Renderer::exec_with(const WithStmt& ws, Frame& f, std::string& out) {
  DepthGuard guard(*this, ws.line);
  Frame inner{&f, {}, {}};
  for (std::uint32_t i = 0; i < ws.targets.size; ++i) inner.set(ws.targets[i], eval(ws.values[i], f));
  return exec_body(ws.body, inner, out);
}

// The general dispatcher. It also handles the statements exec_body runs itself, since it is called
// from other places too. A statement kind not listed here does nothing.
Flow Renderer::exec(const Stmt* s, Frame& f, std::string& out) {
  switch (s->kind) {
    case StmtKind::Text:
      out.append(static_cast<const TextStmt*>(s)->text);
      scope_.check_output(out, s->line);
      return Flow::Normal;
    case StmtKind::Print: exec_print(*static_cast<const PrintStmt*>(s), f, out); return Flow::Normal;
    case StmtKind::If: {
      DepthGuard guard(*this, s->line);
      const auto* is = static_cast<const IfStmt*>(s);
      for (std::uint32_t i = 0; i < is->conditions.size; ++i)
        if (truth(is->conditions[i], f)) return exec_body(is->bodies[i], f, out);
      return exec_body(is->otherwise, f, out);
    }
    case StmtKind::For: return exec_for(*static_cast<const ForStmt*>(s), f, out);
    case StmtKind::Set: exec_set(*static_cast<const SetStmt*>(s), f); return Flow::Normal;
    case StmtKind::SetAttr: {
      const auto* sa = static_cast<const SetAttrStmt*>(s);
      // The object is evaluated before the assigned value, and a non-namespace object fails before
      // the value is evaluated.
      const Value ns = eval(sa->object, f);
      if (!ns.is(Kind::Namespace)) fail("can only assign attributes on namespace objects", s->line);
      ns.as_namespace().set(sa->attr, eval(sa->value, f));
      return Flow::Normal;
    }
    case StmtKind::SetBlock: return exec_set_block(*static_cast<const SetBlockStmt*>(s), f, out);
    case StmtKind::Macro: {
      const auto* m = static_cast<const MacroStmt*>(s);
      assign(f, m->symbol, make_macro(*m, f));
      return Flow::Normal;
    }
    case StmtKind::CallBlock: return exec_call_block(*static_cast<const CallBlockStmt*>(s), f, out);
    case StmtKind::FilterBlock: return exec_filter_block(*static_cast<const FilterBlockStmt*>(s), f, out);
    case StmtKind::With: return exec_with(*static_cast<const WithStmt*>(s), f, out);
    case StmtKind::Break: return Flow::Break;
    case StmtKind::Continue: return Flow::Continue;
  }
  return Flow::Normal;
}

// Both fast paths decline before evaluating anything, so the general path still evaluates the
// iterable exactly once.
Flow Renderer::exec_for(const ForStmt& s, Frame& f, std::string& out) {
  DepthGuard guard(*this, s.line);
  if (s.iterable->kind == ExprKind::Slice && loop_over_slice(s, f, out)) return Flow::Normal;
  if ((s.iterable->kind == ExprKind::Filter || s.iterable->kind == ExprKind::Call) && loop_over_items(s, f, out))
    return Flow::Normal;
  Value scratch;
  const Value& iterable = eval_ref(s.iterable, f, scratch);
  render_loop(s, f, iterable, 0, out);
  return Flow::Normal;
}

bool Renderer::loop_over_slice(const ForStmt& s, Frame& f, std::string& out) {
  // Templates walk the rest of a conversation with messages[i:]; copying it
  // each time made such loops quadratic in the conversation's length.
  const auto& sl = *static_cast<const SliceExpr*>(s.iterable);
  // A slice with a step falls back to the general path, which evaluates the whole iterable through
  // eval_ref.
  if (sl.step != nullptr) return false;
  const Value list = eval(sl.object, f);
  if (!list.is(Kind::List)) {
    // Anything else goes the general way, which must not evaluate the
    // object twice: hand over the value already computed.
    const Value start = sl.start ? eval(sl.start, f) : Value::none();
    const Value stop = sl.stop ? eval(sl.stop, f) : Value::none();
    render_loop(s, f, slice(list, start, stop, Value::none(), sl.line, folded(sl)), 0, out);
    return true;
  }
  const Value start_v = sl.start ? eval(sl.start, f) : Value::none();
  const Value stop_v = sl.stop ? eval(sl.stop, f) : Value::none();
  const auto& items = list.as_list().items;
  const auto n = static_cast<std::int64_t>(items.size());
  // Python's slice.indices() for a step of 1.
  auto bound = [&](const Value& v, std::int64_t fallback) {
    if (v.is_undefined() || v.is_none()) return fallback;
    if (!v.is_integral()) fail("slice indices must be integers or None", sl.line);
    std::int64_t i = v.as_int();
    if (i < 0) i += n;
    return i < 0 ? 0 : i > n ? n : i;
  };
  const std::int64_t start = bound(start_v, 0);
  const std::int64_t stop = bound(stop_v, n);
  const std::size_t count = stop > start ? static_cast<std::size_t>(stop - start) : 0;
  // The items are read straight out of the list's storage. Passing `list` as the holder keeps that
  // storage alive for any loop object kept afterwards.
  render_items(s, f, list, items.data() + start, count, 0, out);
  return true;
}

bool Renderer::loop_over_items(const ForStmt& s, Frame& f, std::string& out) {
  // With `loop`, a recursive loop or an inline condition, the loop needs
  // its items as values: the general way.
  if (s.targets.size != 2 || s.uses_loop || s.recursive || s.filter != nullptr) return false;
  const FilterExpr* fe = nullptr;
  const CallExpr* call = nullptr;
  const Expr* object;
  if (s.iterable->kind == ExprKind::Filter) {
    fe = static_cast<const FilterExpr*>(s.iterable);
    // Only the items filter with no arguments qualifies, and on the call side only `.items()` with
    // no arguments.
    if (fe->filter != kItemsFilter || !fe->args.empty() || fe->value == nullptr) return false;
    object = fe->value;
  } else {
    call = static_cast<const CallExpr*>(s.iterable);
    if (call->callee->kind != ExprKind::Attr || !call->args.empty()) return false;
    const auto* attr = static_cast<const AttrExpr*>(call->callee);
    if (attr->name != "items") return false;
    object = attr->object;
  }
  const Value map = eval(object, f);  // keeps the entries alive
  if (!map.is(Kind::Map)) {
    // Not evaluated twice: the filter or call runs on the value already
    // computed.
    Value items;
    if (fe != nullptr) {
      CallArgs none;
      items = apply_filter(*this, fe->filter, map, none, fe->line);
    } else {
      DepthGuard guard(*this, call->line);
      items = call_attr(*call, *static_cast<const AttrExpr*>(call->callee), map, f);
    }
    render_loop(s, f, items, 0, out);
    return true;
  }
  const auto& entries = map.as_map().entries;
  // Iterations are counted all at once for the whole map. Only Break ends the walk early; Continue
  // simply moves on to the next entry.
  if (entries.empty()) {
    exec_body(s.otherwise, f, out);
    return true;
  }
  count_iterations(entries.size(), s.line);
  Frame body{&f, {}, {}};
  for (const auto& [key, value] : entries) {
    body.vars.clear();
    body.set(s.targets[0], key);
    body.set(s.targets[1], value);
    if (exec_body(s.body, body, out) == Flow::Break) break;
  }
  return true;
}

void Renderer::render_loop(const ForStmt& s, Frame& f, const Value& iterable, std::int64_t depth0,
                           std::string& out) {
  Sequence seq = iterate(iterable, s.line);
  const Sequence::View items = seq.get();
  // Items of a list live as long as the list; the others (keys of a map,
  // characters of a string) only as long as `seq`.
  const Value holder = seq.items != nullptr ? seq.holder : Value();
  render_items(s, f, holder, items.data(), items.size(), depth0, out);
}

void Renderer::render_items(const ForStmt& s, Frame& f, const Value& holder, const Value* first, std::size_t count,
                            std::int64_t depth0, std::string& out) {
  Frame body{&f, {}, {}};
  std::vector<Value> kept;
  bool temporary = holder.is_undefined();
  // For example, with 5 items of which 2 pass, iterations are counted for 5 and then for 2, and
  // loop.length is 2. The kept items are copies, so they are temporary whatever the source was.
  if (s.filter != nullptr) {
    // The inline condition sees the loop variables but not `loop`; it
    // decides what `loop.length` counts, so it runs over all items first.
    count_iterations(count, s.line);
    for (std::size_t i = 0; i < count; ++i) {
      body.vars.clear();
      assign_targets(body, s.targets, first[i], s.line);
      if (truth(s.filter, body)) kept.push_back(first[i]);
    }
    first = kept.data();
    count = kept.size();
    temporary = true;
  }
  if (count == 0) {
    exec_body(s.otherwise, f, out);
    return;
  }
  // The loop object stays empty when the body never reads `loop`, and no object is made in that
  // case.
  Ref<LoopObj> loop;
  Value loop_value;
  if (s.uses_loop) {
    // The loop object of an earlier loop that nothing kept is reused.
    if (spare_loop_) loop = std::move(spare_loop_);
    else loop = make_ref<LoopObj>();
    loop->length = static_cast<std::int64_t>(count);
    loop->depth0 = depth0;
    loop->items = first;
    loop->stmt = &s;
    loop->frame = &f;
    loop->running = true;
    loop_value = Value::object(Kind::Loop, loop);
  }
  count_iterations(count, s.line);
  for (std::size_t i = 0; i < count; ++i) {
    body.vars.clear();
    // The variables were just cleared, so the single target can be appended without a search.
    if (s.targets.size == 1) body.vars.emplace_back(s.targets[0], first[i]);
    else assign_targets(body, s.targets, first[i], s.line);
    if (loop) {
      loop->index0 = static_cast<std::int64_t>(i);
      body.vars.emplace_back(t_.loop_symbol, loop_value);
    }
    if (exec_body(s.body, body, out) == Flow::Break) break;
  }
  // The body's variables and loop_value are dropped first so that use_count counts only holders
  // outside the loop, such as a stored `loop` or a macro that captured it.
  if (!loop) return;
  loop->running = false;
  body.vars.clear();
  loop_value = Value();
  // Nothing else holds the loop object, so its per-run state is reset and the object is stashed
  // for the next loop to reuse.
  if (loop.use_count() == 1) {
    loop->items_holder = Value();
    loop->changed_called = false;
    loop->changed_last = Value();
    spare_loop_ = std::move(loop);
    return;
  }
  // A loop object kept past its loop must not reach items that die with it,
  // nor call a loop whose frame is gone.
  loop->frame_alive = f.token();
  if (temporary) {
    // Temporary items are copied into a list that the loop object owns, and the items pointer is
    // moved into that list, because the original storage dies with this call.
    loop->items_holder = Value::list(std::vector<Value>(first, first + count));
    loop->items = loop->items_holder.as_list().items.data();
  } else {
    loop->items_holder = holder;
  }
}

}  // namespace tessil::jinja
