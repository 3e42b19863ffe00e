// The interpreter of the Jinja engine (internal): walks a Template's tree
// with a context and produces the output text.
//
// Scopes follow Jinja2: the top level writes the template's variables (one
// slot per symbol, pre-filled from the context and the built-in globals); a
// for-loop iteration, a macro call and a `with` block each get a child frame
// whose assignments do not leak out. Macros see the top level as it is when
// they are called. Resource limits (limits.hpp) are enforced here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/jinja/builtins.hpp"
#include "engines/jinja/limits.hpp"
#include "engines/jinja/objects.hpp"
#include "engines/jinja/small_vector.hpp"
#include "engines/jinja/stack_guard.hpp"
#include "engines/jinja/template.hpp"

namespace tessil::jinja {

class Bindings;

enum class Flow : std::uint8_t { Normal, Break, Continue };

struct Frame {
  Frame* parent = nullptr;  // null: the top level (Renderer::globals_)
  SmallVector<std::pair<std::uint32_t, Value>, 6> vars;
  // Created when a callable keeps a pointer to this frame, so that the
  // callable can tell whether the frame still exists.
  Ref<char> alive;

  const Value* find(std::uint32_t symbol) const {
    for (const auto& [s, v] : vars)
      if (s == symbol) return &v;
    return nullptr;
  }
  void set(std::uint32_t symbol, Value v) {
    for (auto& [s, old] : vars)
      if (s == symbol) {
        old = std::move(v);
        return;
      }
    vars.emplace_back(symbol, std::move(v));
  }
  WeakRef<char> token() {
    if (!alive) alive = make_ref<char>();
    return alive;
  }
};

class Renderer {
 public:
  // Variables in `bindings` (may be null) hide keys of `context`.
  Renderer(const Template& tmpl, const nlohmann::ordered_json& context, const Bindings* bindings);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  std::string run();

  // Namespaces are the only mutable values, so only they can come to hold
  // themselves ({% set ns.x = ns %}). Values never outlive a render, so the
  // renderer empties every namespace it created when it ends, which breaks
  // such reference cycles instead of leaking them.
  void track_namespace(const Ref<NamespaceObj>& ns) { namespaces_.push_back(ns); }

  // Used by filters, methods and callables.
  Value call(const Value& callee, CallArgs& args, int line);
  Value call_macro(const MacroStmt& m, Frame* scope, CallArgs& args, int line);
  void call_macro_into(const MacroStmt& m, Frame* scope, CallArgs& args, int line, std::string& out);
  // Counts bytes copied into new strings and lists against the work limit.
  void charge(std::size_t bytes, int line);
  void count_iterations(std::uint64_t n, int line);
  // Prints `v` onto the output (bounded by limits::kMaxOutputBytes).
  void append_output(std::string& out, const Value& v, int line);

 private:
  Flow exec_body(const Body& body, Frame& f, std::string& out);
  Flow exec(const Stmt* s, Frame& f, std::string& out);
  Flow exec_for(const ForStmt& s, Frame& f, std::string& out);
  // The rarer statements, kept out of exec() so that its stack frame stays
  // small for the common ones.
  [[gnu::noinline]] Flow exec_set_block(const SetBlockStmt& sb, Frame& f, std::string& out);
  [[gnu::noinline]] Flow exec_call_block(const CallBlockStmt& cb, Frame& f, std::string& out);
  [[gnu::noinline]] Flow exec_filter_block(const FilterBlockStmt& fb, Frame& f, std::string& out);
  [[gnu::noinline]] Flow exec_with(const WithStmt& ws, Frame& f, std::string& out);
  void render_loop(const ForStmt& s, Frame& f, const Value& iterable, std::int64_t depth0, std::string& out);
  // The loop over items [first, first + count), which `holder` keeps alive
  // (none when they are temporary).
  void render_items(const ForStmt& s, Frame& f, const Value& holder, const Value* first, std::size_t count,
                    std::int64_t depth0, std::string& out);
  // `for x in list[a:b]` iterates the part of the list in place instead of
  // copying it; false when the slice is not of that simple kind.
  bool loop_over_slice(const ForStmt& s, Frame& f, std::string& out);
  void assign(Frame& f, std::uint32_t symbol, Value v);
  void assign_targets(Frame& f, const Span<std::uint32_t>& targets, const Value& v, int line);
  Value apply_filters(const Span<FilterExpr*>& filters, Value v, Frame& f);
  bool print_call(const CallExpr& c, Frame& f, std::string& out);

  Value eval(const Expr* e, Frame& f);
  const Value& lookup(const NameExpr& n, const Frame& f) const;
  // Names and constants are read in place (no copy); anything else is
  // evaluated into `scratch`. The reference into a frame is valid only until
  // the next evaluation of a non-leaf expression (a call may run statements
  // that assign in an existing frame, e.g. the else block of a recursive
  // loop), so callers that evaluate more afterwards use eval_ref_before.
  const Value& eval_ref(const Expr* e, Frame& f, Value& scratch) {
    if (e->kind == ExprKind::Const) return t_.constants[static_cast<const ConstExpr*>(e)->index];
    if (e->kind == ExprKind::Name) return lookup(*static_cast<const NameExpr*>(e), f);
    scratch = eval(e, f);
    return scratch;
  }
  // eval_ref for an operand that stays in use while `later` is evaluated:
  // read in place only when `later` cannot run anything (a leaf).
  const Value& eval_ref_before(const Expr* e, const Expr* later, Frame& f, Value& scratch) {
    if (is_leaf(later)) return eval_ref(e, f, scratch);
    scratch = eval(e, f);
    return scratch;
  }
  const Value& eval_ref_before(const Expr* e, const Span<Arg>& later, Frame& f, Value& scratch) {
    for (const Arg& a : later)
      if (!is_leaf(a.value)) {
        scratch = eval(e, f);
        return scratch;
      }
    return eval_ref(e, f, scratch);
  }
  static bool is_leaf(const Expr* e) { return e->kind == ExprKind::Const || e->kind == ExprKind::Name; }
  void eval_args(const Span<Arg>& args, Frame& f, CallArgs& out);
  [[gnu::noinline]] Value eval_call(const CallExpr& c, Frame& f);
  Value eval_compare(const CompareExpr& c, Frame& f);
  // Kept out of eval(), whose stack frame every expression pays for.
  [[gnu::noinline]] Value eval_slice(const SliceExpr& s, Frame& f);
  [[gnu::noinline]] Value eval_filter(const FilterExpr& fe, Frame& f);
  [[gnu::noinline]] Value eval_test(const TestExpr& te, Frame& f);
  [[gnu::noinline]] Value eval_dict(const DictExpr& d, Frame& f);
  Value make_macro(const MacroStmt& m, Frame& f);

  [[noreturn]] void fail_depth(int line);

  const Template& t_;
  ValueArena arena_;  // declared before everything that may refer into it
  std::vector<Value> globals_;
  Frame root_;
  int depth_ = 0;
  const char* stack_floor_ = nullptr;
  std::uint64_t iterations_ = 0;
  std::uint64_t work_ = 0;
  std::vector<WeakRef<NamespaceObj>> namespaces_;

 public:
  // RAII counter of nested evaluation (limits::kMaxRenderDepth).
  struct DepthGuard {
    // Inline: runs for every non-leaf expression and block.
    DepthGuard(Renderer& r, int line) : r_(r) {
      if (++r_.depth_ > limits::kMaxRenderDepth || stack_exhausted(r_.stack_floor_)) [[unlikely]]
        r_.fail_depth(line);
    }
    ~DepthGuard() { --r_.depth_; }
    Renderer& r_;
  };
};

}  // namespace tessil::jinja
