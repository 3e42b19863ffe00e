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
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/value/objects.hpp"
#include "engines/jinja/internal/small_vector.hpp"
#include "engines/jinja/syntax/template.hpp"
#include "engines/jinja/internal/render_scope.hpp"

namespace tessil::jinja {

class Bindings;

enum class Flow : std::uint8_t { Normal, Break, Continue };

// A frame's variables: a handful, kept inline and searched linearly; the
// rare ones past kInline go to a vector beside them, so the inline ones
// never move.
class FrameVars {
 public:
  using Entry = std::pair<std::uint32_t, Value>;

  // User-provided, so that value-initialisation leaves the storage unzeroed.
  FrameVars() noexcept {}
  FrameVars(const FrameVars&) = delete;
  FrameVars& operator=(const FrameVars&) = delete;
  ~FrameVars() { destroy_inline(); }

  const Value* find(std::uint32_t symbol) const noexcept {
    const Entry* e = inline_data();
    for (std::uint32_t i = 0; i < count_; ++i)
      if (e[i].first == symbol) return &e[i].second;
    if (!more_.empty()) [[unlikely]]
      for (const Entry& x : more_)
        if (x.first == symbol) return &x.second;
    return nullptr;
  }
  Value* find(std::uint32_t symbol) noexcept {
    return const_cast<Value*>(static_cast<const FrameVars*>(this)->find(symbol));
  }
  // A new variable (the caller knows it is not there yet).
  template <class V>
  void emplace_back(std::uint32_t symbol, V&& v) {
    if (count_ < kInline) [[likely]] {
      ::new (static_cast<void*>(inline_data() + count_)) Entry(symbol, std::forward<V>(v));
      ++count_;
      return;
    }
    Entry e(symbol, std::forward<V>(v));  // `v` may live in more_
    more_.push_back(std::move(e));
  }
  void clear() noexcept {
    destroy_inline();
    more_.clear();
  }

 private:
  static constexpr std::uint32_t kInline = 6;
  Entry* inline_data() noexcept { return std::launder(reinterpret_cast<Entry*>(storage_)); }
  const Entry* inline_data() const noexcept { return std::launder(reinterpret_cast<const Entry*>(storage_)); }
  void destroy_inline() noexcept {
    Entry* e = inline_data();
    for (std::uint32_t i = 0; i < count_; ++i) e[i].~Entry();
    count_ = 0;
  }

  alignas(Entry) unsigned char storage_[sizeof(Entry) * kInline];
  std::uint32_t count_ = 0;
  std::vector<Entry> more_;
};

struct Frame {
  Frame* parent = nullptr;  // null: the top level (Renderer::global_slots_)
  FrameVars vars;
  // Created when a callable keeps a pointer to this frame, so that the
  // callable can tell whether the frame still exists.
  Ref<char> alive;

  const Value* find(std::uint32_t symbol) const { return vars.find(symbol); }
  // Takes the value as it comes (copied or moved once, straight into place).
  template <class V>
  void set(std::uint32_t symbol, V&& v) {
    if (Value* old = vars.find(symbol)) {
      *old = std::forward<V>(v);
      return;
    }
    vars.emplace_back(symbol, std::forward<V>(v));
  }
  WeakRef<char> token() {
    if (!alive) alive = make_ref<char>();
    return alive;
  }
};

// Fills the template's initial_globals (template.hpp) once it is parsed.
void resolve_globals(Template& t);

class Renderer {
 public:
  // Variables in `bindings` (may be null) hide keys of `context`.
  Renderer(const Template& tmpl, const nlohmann::ordered_json& context, const Bindings* bindings,
           const Limits& limits);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  std::string run();

  // Namespaces are the only mutable values, so only they can come to hold
  // themselves ({% set ns.x = ns %}). Values never outlive a render, so the
  // renderer empties every namespace it created when it ends, which breaks
  // such reference cycles instead of leaking them.
  void track_namespace(const Ref<NamespaceObj>& ns) {
    scope_.note_namespace();
    if (namespaces_.empty()) namespaces_.reserve(16);
    namespaces_.push_back(ns);
  }

  // A reused text buffer for building a string value (see Scratch); its
  // contents become a value with finish().
  class Scratch {
   public:
    explicit Scratch(Renderer& r);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string& text() noexcept { return *text_; }
    // The text as a string value (copied to the render's arena when it fits).
    Value finish();

   private:
    Renderer& r_;
    std::string own_;  // when the pool is in use to its depth
    std::string* text_;
    bool pooled_;
  };

  // The settings the template was parsed in (environment.hpp).
  const Environment& environment() const noexcept { return t_.environment; }

  // Used by filters, methods and callables.
  Value call(const Value& callee, CallArgs& args, int line);
  Value call_macro(const MacroStmt& m, Frame* scope, CallArgs& args, int line);
  void call_macro_into(const MacroStmt& m, Frame* scope, CallArgs& args, int line, std::string& out);
  // Counts work against the limit: bytes copied into new strings and lists,
  // and the size of values that an operation scans (see render_scope.hpp).
  void charge(std::uint64_t units, int line) { scope_.charge(units, line); }
  void count_iterations(std::uint64_t n, int line) { scope_.count_iterations(n, line); }
  // The render's limits and memory, for the Python library functions
  // (pycompat/), which know nothing of the interpreter.
  RenderScope& scope() noexcept { return scope_; }
  // Prints `v` onto the output (bounded by Limits::max_output_bytes and the memory left).
  void append_output(std::string& out, const Value& v, int line);

 private:
  Flow exec_body(const Body& body, Frame& f, std::string& out);
  Flow exec(const Stmt* s, Frame& f, std::string& out);
  Flow exec_for(const ForStmt& s, Frame& f, std::string& out);
  void exec_print(const PrintStmt& p, Frame& f, std::string& out);
  void exec_set(const SetStmt& ss, Frame& f);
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
  // `for k, v in map | items` (or `map.items()`) walks the map's entries
  // without building a pair for each; false when the loop is not of that
  // simple kind.
  bool loop_over_items(const ForStmt& s, Frame& f, std::string& out);
  void assign(Frame& f, std::uint32_t symbol, Value v);
  void assign_targets(Frame& f, const Span<std::uint32_t>& targets, const Value& v, int line);
  Value apply_filters(const Span<FilterExpr*>& filters, Value v, Frame& f);
  bool print_call(const CallExpr& c, Frame& f, std::string& out);
  // {{ x | f }} with no arguments: tojson, string and trim write their text
  // straight onto `out` instead of building a string value that is copied
  // there; the other filters are applied and printed as usual. The same
  // steps, depth, work and memory as evaluating and printing the filter.
  [[gnu::noinline]] void print_filter(const FilterExpr& fe, Frame& f, std::string& out, int line);
  // After `n` bytes of tojson's text went straight onto `out`: counts the
  // memory the string value it replaces would have taken while it was
  // printed, then checks the output.
  void check_direct_output(std::size_t n, std::string& out, int line);
  // Binds a macro call's arguments by name as well as by position, with
  // *args, **kwargs and caller.
  [[gnu::noinline]] void bind_macro_args(const MacroStmt& m, Frame& frame, CallArgs& args, int line);

  // Leaves (most arguments and operands) are read here, inline, without
  // paying for the large stack frame of the general evaluator.
  Value eval(const Expr* e, Frame& f) {
    if (e->kind == ExprKind::Const) return t_.constants[static_cast<const ConstExpr*>(e)->index];
    if (e->kind == ExprKind::Name) return lookup(*static_cast<const NameExpr*>(e), f);
    return eval_node(e, f);
  }
  Value eval_node(const Expr* e, Frame& f);
  // Inline: every name read comes here.
  [[gnu::always_inline]] const Value& lookup(const NameExpr& n, const Frame& f) const {
    for (const Frame* frame = &f; frame->parent != nullptr; frame = frame->parent)
      if (const Value* v = frame->find(n.symbol)) return *v;
    const std::int32_t slot = global_slots_[n.symbol];
    return slot < 0 ? t_.initial_globals[n.symbol] : assigned_[static_cast<std::size_t>(slot)];
  }
  // Names, constants and map entries reached through attributes of a name
  // are read in place (no copy); anything else is evaluated into `scratch`.
  // The reference into a frame is valid only until the next evaluation of a
  // non-leaf expression (a call may run statements that assign in an
  // existing frame, e.g. the else block of a recursive loop), so callers
  // that evaluate more afterwards use eval_ref_before.
  const Value& eval_ref(const Expr* e, Frame& f, Value& scratch) {
    if (e->kind == ExprKind::Const) return t_.constants[static_cast<const ConstExpr*>(e)->index];
    if (e->kind == ExprKind::Name) return lookup(*static_cast<const NameExpr*>(e), f);
    if (e->kind == ExprKind::Attr) return attr_ref(*static_cast<const AttrExpr*>(e), f, scratch);
    if (e->kind == ExprKind::Item)
      if (const Value* v = item_in_place(*static_cast<const ItemExpr*>(e), f)) return *v;
    scratch = eval_node(e, f);
    return scratch;
  }
  // eval_ref of an attribute: a map's entry in place (see map_entry_in_place)
  // or, for a key it lacks, an undefined value in `scratch`; anything else is
  // evaluated into `scratch`.
  const Value& attr_ref(const AttrExpr& a, Frame& f, Value& scratch);
  // `name.key` (or `name.key.key2`...) where `name` holds a map with that
  // key (and no method of that name): the entry itself, read in place. Maps
  // are immutable and the variable keeps the map alive, so the entry lives
  // as long as a reference into the frame would. Null for everything else.
  const Value* map_entry_in_place(const AttrExpr& a, const Frame& f) const;
  // `obj[key]` with a leaf key, where `obj` is read in place (a name, a
  // constant, or such an entry itself: messages[i]['role']) and holds a map
  // with that key or a list with that index: the entry itself, read in place
  // for the reason above. Counts a step, as evaluating it would. Null for
  // everything else (evaluated by eval_item).
  const Value* item_in_place(const ItemExpr& it, const Frame& f);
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
  // The value of a leaf, read in place.
  const Value& leaf_ref(const Expr* e, const Frame& f) const {
    return e->kind == ExprKind::Const ? t_.constants[static_cast<const ConstExpr*>(e)->index]
                                      : lookup(*static_cast<const NameExpr*>(e), f);
  }
  void eval_args(const Span<Arg>& args, Frame& f, CallArgs& out);
  [[gnu::noinline]] void spread_arg(const Arg& a, Frame& f, CallArgs& out);
  // One function per kind of node, each with its own depth check.
  [[gnu::noinline]] Value eval_attr(const AttrExpr& a, Frame& f);
  [[gnu::noinline]] Value eval_item(const ItemExpr& it, Frame& f);
  [[gnu::noinline]] Value eval_unary(const UnaryExpr& u, Frame& f);
  [[gnu::noinline]] Value eval_binary(const BinaryExpr& b, Frame& f);
  // `left op right` of two evaluated operands, with the work it costs.
  Value combine(BinOp op, const Value& left, const Value& right, int line);
  // {{ a + b ~ c ... }}: a chain of + and ~ printed straight onto `out`
  // while its operands are strings, instead of building each partial
  // string; the same checks, work and steps as evaluating it.
  [[gnu::noinline]] void print_joined(const BinaryExpr& top, Frame& f, std::string& out, int line);
  [[gnu::noinline]] Value eval_cond(const CondExpr& c, Frame& f);
  [[gnu::noinline]] Value eval_seq(const SeqExpr& s, Frame& f);
  [[gnu::noinline]] Value eval_call(const CallExpr& c, Frame& f);
  // The call `c` of `self.name(...)`, where `self` is the value of the
  // callee's object, already evaluated.
  Value call_attr(const CallExpr& c, const AttrExpr& attr, const Value& self, Frame& f);
  [[gnu::noinline]] Value eval_compare(const CompareExpr& c, Frame& f);
  [[gnu::noinline]] bool compare_truth(const CompareExpr& c, Frame& f);
  // truthy(eval(e)), without building the boolean of a comparison, a test,
  // `not`, `and` or `or`; the same steps, depth and work. Inline for the
  // usual condition, one comparison (message.role == 'user').
  [[gnu::always_inline]] bool truth(const Expr* e, Frame& f) {
    if (e->kind == ExprKind::Compare) return compare_truth(*static_cast<const CompareExpr*>(e), f);
    return other_truth(e, f);
  }
  bool other_truth(const Expr* e, Frame& f);
  // One link of a comparison chain, with the work it costs.
  bool compare_once(CmpOp op, const Value& left, const Value& right, int line);
  [[gnu::noinline]] Value eval_slice(const SliceExpr& s, Frame& f);
  // Whether Jinja2 works the slice out when it compiles the template: its
  // value and bounds are literals (see slice() in operators.hpp).
  static bool folded(const SliceExpr& s);
  [[gnu::noinline]] Value eval_filter(const FilterExpr& fe, Frame& f);
  // Applying a filter whose name the engine does not know fails, once its
  // input and arguments are evaluated (see kUnknownFilter).
  static void check_known(const FilterExpr& fe) {
    if (fe.filter == kUnknownFilter) [[unlikely]]
      fail("no filter named '" + std::string(fe.name) + "'", fe.line);
  }
  [[gnu::noinline]] Value eval_test(const TestExpr& te, Frame& f);
  [[gnu::noinline]] bool test_truth(const TestExpr& te, Frame& f);
  [[gnu::noinline]] Value eval_dict(const DictExpr& d, Frame& f);
  // `anonymous`: a call block's body, which has no name of its own.
  Value make_macro(const MacroStmt& m, Frame& f, bool anonymous = false);

  const Template& t_;
  // The render's arena and limits; declared before everything that may
  // refer into the arena.
  RenderScope scope_;
  // The top level's variables: each is the template's initial global
  // (template.hpp) until something assigns it (the context, bindings,
  // `set`), which saves copying every initial global for each render. An
  // assigned one lives in assigned_, reserved for all symbols so that it
  // never moves: references into it stay valid until that variable is
  // assigned again.
  // By symbol: index in assigned_, or -1. Inline for a template of up to
  // kInlineSymbols names (most), saving an allocation per render.
  static constexpr std::size_t kInlineSymbols = 64;
  std::int32_t inline_slots_[kInlineSymbols];
  std::unique_ptr<std::int32_t[]> more_slots_;
  std::int32_t* global_slots_ = inline_slots_;
  std::vector<Value> assigned_;
  template <class V>
  void set_global(std::uint32_t symbol, V&& v) {
    std::int32_t& slot = global_slots_[symbol];
    if (slot >= 0) {
      assigned_[static_cast<std::size_t>(slot)] = std::forward<V>(v);
      return;
    }
    slot = static_cast<std::int32_t>(assigned_.size());
    assigned_.emplace_back(std::forward<V>(v));
  }
  Frame root_;
  std::vector<WeakRef<NamespaceObj>> namespaces_;
  Ref<LoopObj> spare_loop_;  // of a finished loop that nothing kept
  // Buffers of Scratch, one per nesting level (a macro's output built while
  // another is being built). Only the first few levels are pooled and only
  // buffers up to kScratchKeep bytes kept, which bounds what the pool holds.
  static constexpr std::size_t kScratchLevels = 8;
  static constexpr std::size_t kScratchKeep = std::size_t{64} << 10;
  std::string scratch_[kScratchLevels];
  std::size_t scratch_depth_ = 0;

 public:
  // RAII counter of nested evaluation (Limits::max_depth).
  struct DepthGuard {
    // Inline: runs for every non-leaf expression and block.
    [[gnu::always_inline]] DepthGuard(Renderer& r, int line) : r_(r) {
      if (!r_.scope_.enter()) [[unlikely]]
        r_.scope_.fail_depth(line);
    }
    [[gnu::always_inline]] ~DepthGuard() { r_.scope_.leave(); }
    Renderer& r_;
  };
};

}  // namespace tessil::jinja
