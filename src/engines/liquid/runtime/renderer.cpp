// The Liquid interpreter: walks a parsed Block with the context, its variables, loops and work limits.
#include "engines/liquid/runtime/renderer.hpp"

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "engines/liquid/runtime/compare.hpp"
#include "engines/liquid/runtime/format.hpp"
#include "engines/liquid/limits.hpp"
#include "engines/liquid/runtime/number.hpp"
#include "unicode/utf8.hpp"

namespace tessil::liquid {
namespace {

// Transparent hashing lets VarMap::find take a string_view without building a std::string for each
// lookup.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using VarMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

// Break and Continue travel up through render_block until the enclosing for loop consumes them.
// Error means fail has already set error_.
enum class Flow { Normal, Break, Continue, Error };

// One running `for` loop: its variable and the state behind `forloop`.
struct LoopFrame {
  // Views the name held by the ForNode, which outlives the loop.
  std::string_view var;
  // Points at the current element inside the collection, or at the loop's own holder for range
  // items. lookup_root returns it for the loop variable.
  const Value* item = nullptr;
  std::int64_t index0 = 0;
  // The number of iterations left after offset and limit are applied, not the size of the
  // collection.
  std::int64_t length = 0;
};

class Renderer {
 public:
  Renderer(const Value& context, const Limits& limits) : context_(context), limits_(limits) {}

  // Records each node's line before rendering it, so a fail inside that node reports that line.
  // Output size is checked after every node.
  Flow render_block(const Block& block, std::string& out) {
    for (const Node& node : block) {
      line_ = node.line;
      const Flow f = std::visit([&](const auto& n) { return render(n, out); }, node.v);
      if (f != Flow::Normal) return f;
      if (out.size() > limits::kMaxOutputBytes) return fail("output exceeds the limit of 64 MiB");
    }
    return Flow::Normal;
  }

  // Meaningful only after a Flow::Error has been returned.
  RenderError take_error() { return std::move(error_); }

 private:
  // Always returns Flow::Error, so callers can write `return fail(...)`. A later fail overwrites
  // an earlier error.
  Flow fail(std::string message) {
    error_ = RenderError{std::move(message), line_};
    return Flow::Error;
  }

  // What reading or building `v` costs: its bytes, or its items (an item
  // is counted at the size of a small value, whatever it holds).
  static std::uint64_t weight(const Value& v) {
    if (v.is_string()) return v.as_string().size();
    // A 10-item array weighs 160 and a 3-entry object weighs 96. Numbers, booleans and nil weigh
    // 8.
    if (v.is_array()) return 16 * static_cast<std::uint64_t>(v.as_array().size());
    if (v.is_object()) return 32 * static_cast<std::uint64_t>(v.as_object().entries.size());
    return 8;
  }

  // Adds to the render's work; false (with the error set) past the limit.
  bool charge(std::uint64_t bytes) {
    // The total spans the whole render and sums charges from text, output, filters, comparisons
    // and assigns.
    work_ += bytes;
    if (work_ <= limits_.max_work_bytes) return true;
    fail("template exceeded its work limit (" + std::to_string(limits_.max_work_bytes) +
         " bytes of text and items built or read)");
    return false;
  }

  // ---- Variable lookup -------------------------------------------------

  const Value* lookup_root(std::string_view name) const {
    // The innermost loop variable is checked first, so it hides an assign, counter or context key
    // of the same name. Assigns in turn hide counters.
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
      if (it->var == name) return it->item;
    }
    if (!assigns_.empty()) {
      if (auto it = assigns_.find(name); it != assigns_.end()) return &it->second;
    }
    if (!counters_.empty()) {
      if (auto it = counters_.find(name); it != counters_.end()) return &it->second;
    }
    // A context that is not an object, such as nil, supplies no variables.
    if (context_.is_object()) return context_.as_object().find(name);
    return nullptr;
  }

  // `forloop.<attribute>` of the loop at `depth` (0 = innermost).
  bool forloop_attribute(std::size_t depth, std::string_view key, Value& out) const {
    // Callers keep depth below loops_.size(). Example: length 3 at index0 2 gives index 3, rindex
    // 1, rindex0 0, first false and last true. Unknown keys give nil.
    const LoopFrame& f = loops_[loops_.size() - 1 - depth];
    if (key == "index") out = Value(f.index0 + 1);
    else if (key == "index0") out = Value(f.index0);
    else if (key == "rindex") out = Value(f.length - f.index0);
    else if (key == "rindex0") out = Value(f.length - f.index0 - 1);
    else if (key == "first") out = Value(f.index0 == 0);
    else if (key == "last") out = Value(f.index0 == f.length - 1);
    else if (key == "length") out = Value(f.length);
    else out = Value();
    return true;
  }

  Value forloop_object(std::size_t depth) const {
    auto obj = std::make_shared<Object>();
    // This fixed alphabetical key order decides how `{{ forloop }}` prints through the inspect
    // form.
    for (std::string_view k : {"first", "index", "index0", "last", "length", "rindex", "rindex0"}) {
      Value v;
      forloop_attribute(depth, k, v);
      obj->entries.emplace_back(std::string(k), std::move(v));
    }
    return Value(ObjectPtr(std::move(obj)));
  }

  // Resolves `expr` to a value: a pointer into the context or the
  // variables where possible, else into `tmp`. Returns nullptr on error.
  const Value* resolve(const Expr& expr, Value& tmp) {
    switch (expr.kind) {
      // Literals live in the AST, so their address is returned without any copy.
      case Expr::Kind::Literal: return &expr.literal;
      case Expr::Kind::Range: {
        Value lo_tmp, hi_tmp;
        const Value* lo = resolve(*expr.lo, lo_tmp);
        if (lo == nullptr) return nullptr;
        const Value* hi = resolve(*expr.hi, hi_tmp);
        if (hi == nullptr) return nullptr;
        // Bounds convert like this: `(1..n)` with n = "3" becomes 1..3, and a nil bound reads as
        // 0. Any other failure is reported with the offending type.
        auto a = range_bound(*lo);
        auto b = range_bound(*hi);
        if (!a || !b) {
          fail("invalid range bound: " + (a ? b.error() : a.error()));
          return nullptr;
        }
        tmp = Value(Range{a.value(), b.value()});
        return &tmp;
      }
      case Expr::Kind::Variable: break;
    }
    // A function-local static, so the returned pointer to nil stays valid after this call.
    static const Value kNil;
    std::size_t step = 0;
    const Value* cur = nullptr;
    // forloop is special only inside a loop, and only when no loop variable, assign, counter or
    // context key is named forloop.
    if (expr.name == "forloop" && !loops_.empty() && lookup_root("forloop") == nullptr) {
      std::size_t depth = 0;
      // Each leading dotted `parentloop` moves one loop outward, so `forloop.parentloop.index`
      // reads depth 1. Going past the outermost loop yields nil.
      while (step < expr.path.size() && !expr.path[step].bracket && expr.path[step].key == "parentloop") {
        ++depth;
        ++step;
      }
      if (depth >= loops_.size()) return &kNil;
      if (step == expr.path.size()) {
        tmp = forloop_object(depth);
        return &tmp;
      }
      const PathStep& s = expr.path[step++];
      // A bracketed expression right after forloop, such as `forloop[x]`, yields nil.
      if (s.index) return &kNil;
      forloop_attribute(depth, s.key, tmp);
      cur = &tmp;
    } else {
      cur = lookup_root(expr.name);
      if (cur == nullptr) return &kNil;
    }
    for (; step < expr.path.size(); ++step) {
      const PathStep& s = expr.path[step];
      Value next;
      const Value* found = nullptr;
      // Bracket expressions resolve recursively, so `a[b.c]` evaluates b.c first. Steps flagged
      // int_key use s.int_index directly without resolving anything.
      if (s.index) {
        Value key_tmp;
        const Value* key = resolve(*s.index, key_tmp);
        if (key == nullptr) return nullptr;
        found = index_value(*cur, *key, next);
      } else if (s.int_key) {
        found = index_int(*cur, s.int_index, next);
      } else {
        // Dotted access (`!s.bracket`) may reach size, first and last. A bracketed string reads
        // only real keys.
        found = member(*cur, s.key, !s.bracket, next);
      }
      // A missing key or index anywhere in the path ends it as nil, not as an error.
      if (found == nullptr) return &kNil;
      // A value built in `next` must move into `tmp`, because `next` dies with this iteration.
      // Pointers into the context or the variables are kept as they are.
      if (found == &next) {
        tmp = std::move(next);
        found = &tmp;
      }
      cur = found;
    }
    return cur;
  }

  static Result<std::int64_t, std::string> range_bound(const Value& v) {
    if (v.is_int()) return v.as_int();
    if (v.is_float()) {
      const double d = std::trunc(v.as_float());
      // Truncates toward zero, so 2.9 becomes 2 and -2.9 becomes -2. The inclusive bounds keep the
      // cast defined and reject NaN and infinities.
      if (!(d >= -9.2e18 && d <= 9.2e18)) return unexpected(std::string("out of range"));
      return static_cast<std::int64_t>(d);
    }
    // Strings and nil go through to_number: "3" gives 3, "abc" and nil give 0, and "2.7" gives 2.
    if (v.is_string() || v.is_nil()) {
      const Value n = to_number(v);
      if (n.is_int()) return n.as_int();
      return static_cast<std::int64_t>(n.as_float());
    }
    // The type name becomes the error text, as in "invalid range bound: Array".
    return unexpected(std::string(v.type_name()));
  }

  static const Value* index_int(const Value& base, std::int64_t i, Value& next) {
    if (base.is_array()) {
      const Array& a = base.as_array();
      const auto n = static_cast<std::int64_t>(a.size());
      // Negative indices count from the end: with 3 items, -1 reads index 2 and -4 is out of
      // range.
      if (i < 0) i += n;
      if (i < 0 || i >= n) return nullptr;
      return &a[static_cast<std::size_t>(i)];
    }
    if (base.is_range()) {
      const Range r = base.as_range();
      const std::int64_t n = r.size();
      if (i < 0) i += n;
      if (i < 0 || i >= n) return nullptr;
      // Range items are computed and built in `next`; for example, (5..9)[1] is 6.
      next = Value(r.first + i);
      return &next;
    }
    return nullptr;
  }

  static const Value* index_value(const Value& base, const Value& key, Value& next) {
    if (key.is_int()) return index_int(base, key.as_int(), next);
    // A string key behaves like `base["key"]` and reaches real object keys only. Floats, booleans
    // and other keys find nothing.
    if (key.is_string()) return member(base, key.as_string(), false, next);
    return nullptr;
  }

  // `base.key` (or `base["key"]` when `commands` is false, which does not
  // reach the size/first/last properties).
  static const Value* member(const Value& base, std::string_view key, bool commands, Value& next) {
    if (base.is_object()) {
      // A real key wins, so an object with a "size" key returns that value rather than its entry
      // count.
      if (const Value* v = base.as_object().find(key)) return v;
      if (!commands) return nullptr;
      const auto& entries = base.as_object().entries;
      if (key == "size") {
        next = Value(static_cast<std::int64_t>(entries.size()));
        return &next;
      }
      if (key == "first" && !entries.empty()) {
        // `first` of an object is its first [key, value] pair. Objects have no `last` here.
        next = Value(Array{Value(entries.front().first), entries.front().second});
        return &next;
      }
      return nullptr;
    }
    if (!commands) return nullptr;
    if (base.is_array()) {
      const Array& a = base.as_array();
      if (key == "size") {
        next = Value(static_cast<std::int64_t>(a.size()));
        return &next;
      }
      if (key == "first") return a.empty() ? nullptr : &a.front();
      if (key == "last") return a.empty() ? nullptr : &a.back();
      return nullptr;
    }
    if (base.is_string() && key == "size") {
      // A string's size comes from utf8::count_chars on its text, not from its byte length.
      next = Value(static_cast<std::int64_t>(utf8::count_chars(base.as_string())));
      return &next;
    }
    if (base.is_range()) {
      const Range r = base.as_range();
      if (key == "size") next = Value(r.size());
      else if (key == "first") next = Value(r.first);
      else if (key == "last") next = Value(r.last);
      else return nullptr;
      return &next;
    }
    return nullptr;
  }

  // ---- Expressions with filters -----------------------------------------

  bool evaluate(const Output& output, Value& result) {
    Value tmp;
    const Value* v = resolve(output.expr, tmp);
    if (v == nullptr) return false;
    // Without filters, the resolved value is copied, or moved when it was built in tmp.
    if (output.filters.empty()) {
      result = (v == &tmp) ? std::move(tmp) : *v;
      return true;
    }
    Value current = (v == &tmp) ? std::move(tmp) : *v;
    std::vector<Value> args;
    for (const FilterCall& call : output.filters) {
      args.clear();
      for (const Expr& e : call.args) {
        Value arg_tmp;
        const Value* a = resolve(e, arg_tmp);
        if (a == nullptr) return false;
        // Arguments are taken out of their temporaries into `args`. `fa` then holds a raw pointer
        // to args' storage, which stays unchanged during the call.
        args.push_back(a == &arg_tmp ? std::move(arg_tmp) : *a);
      }
      Value allow_false;
      FilterArgs fa{args.data(), args.size(), nullptr};
      // Each keyword argument's value is written into allow_false, so the last one given is what
      // the filter receives. The keyword's name is not looked at.
      for (const auto& [key, expr] : call.keyword_args) {
        Value kw_tmp;
        const Value* a = resolve(expr, kw_tmp);
        if (a == nullptr) return false;
        allow_false = *a;
        fa.allow_false = &allow_false;
      }
      // Reading is charged before the call, from the input plus every argument. Building is
      // charged after it, from the result, so long filter chains add up.
      std::uint64_t read = weight(current);
      for (const Value& arg : args) read += weight(arg);
      if (!charge(read)) return false;
      auto r = call.spec->fn(current, fa);
      if (!r) {
        fail(std::move(r.error()));
        return false;
      }
      current = std::move(r.value());
      // Checked before charging, so an oversized string fails with the size message rather than
      // the work message.
      if (current.is_string() && current.as_string().size() > limits::kMaxOutputBytes) {
        fail("string exceeds the limit of 64 MiB");
        return false;
      }
      if (!charge(weight(current))) return false;
    }
    result = std::move(current);
    return true;
  }

  // ---- Conditions -------------------------------------------------------

  // 1 true, 0 false, -1 error.
  int test(const Comparison& c) {
    Value lt;
    const Value* l = resolve(c.left, lt);
    if (l == nullptr) return -1;
    // A bare operand tests truthiness: only nil and false are false, so 0 and "" count as true.
    // Nothing is charged for this case.
    if (c.op == CompareOp::None) return l->truthy() ? 1 : 0;
    Value rt;
    const Value* r = resolve(c.right, rt);
    if (r == nullptr) return -1;
    if (!charge(weight(*l) + weight(*r))) return -1;
    auto res = compare(*l, c.op, *r);
    if (!res) {
      fail(std::move(res.error()));
      return -1;
    }
    return res.value() ? 1 : 0;
  }

  // Joins group from the right: evaluate the last term first and fold
  // leftwards, so `a and b or c` is `a and (b or c)`.
  int test(const Condition& cond) {
    // Assumes at least one term. Every term is evaluated, with no short-circuit, so an error in
    // any term fails the whole condition. Example: `false and true or true` folds to true or true
    // = true, then false and true = false.
    std::size_t i = cond.terms.size() - 1;
    int acc = test(cond.terms[i]);
    while (acc >= 0 && i > 0) {
      --i;
      const int left = test(cond.terms[i]);
      if (left < 0) return -1;
      acc = cond.join_is_and[i] ? (left && acc) : (left || acc);
    }
    return acc;
  }

  // ---- Tags -------------------------------------------------------------

  Flow render(const TextNode& n, std::string& out) {
    // Charged before appending, so text over the limit is never written.
    if (!charge(n.text.size())) return Flow::Error;
    out.append(n.text);
    return Flow::Normal;
  }

  Flow append_charged(std::string& out, const Value& v) {
    const std::size_t before = out.size();
    append_output(out, v);
    // Charges exactly the bytes appended; an array of "a" and "bc" charges 3.
    return charge(out.size() - before) ? Flow::Normal : Flow::Error;
  }

  Flow render(const OutputNode& n, std::string& out) {
    // The unfiltered path prints straight from the resolved pointer, skipping the copy that
    // evaluate would make.
    if (n.output.filters.empty()) {
      Value tmp;
      const Value* v = resolve(n.output.expr, tmp);
      if (v == nullptr) return Flow::Error;
      return append_charged(out, *v);
    }
    Value v;
    if (!evaluate(n.output, v)) return Flow::Error;
    return append_charged(out, v);
  }

  Flow render(const AssignNode& n, std::string&) {
    Value v;
    if (!evaluate(n.value, v)) return Flow::Error;
    // Storing is charged on top of whatever evaluate already charged.
    if (!charge(weight(v))) return Flow::Error;
    // Assigns share one flat scope for the whole render. A value set inside a loop or an if stays
    // visible after it, and reassigning replaces the old value.
    assigns_.insert_or_assign(n.name, std::move(v));
    return Flow::Normal;
  }

  Flow render(const CaptureNode& n, std::string&) {
    std::string captured;
    // The body renders into its own string, so its output is stored rather than printed. A Break
    // or Continue from inside is passed on after the assignment, while an error assigns nothing.
    const Flow f = render_block(n.body, captured);
    if (f == Flow::Error) return f;
    assigns_.insert_or_assign(n.name, Value(std::move(captured)));
    return f;
  }

  Flow render(const IfNode& n, std::string& out) {
    for (std::size_t i = 0; i < n.branches.size(); ++i) {
      int t = test(n.branches[i].condition);
      if (t < 0) return Flow::Error;
      // negate_first inverts only the first branch's result; later branches test as written.
      if (i == 0 && n.negate_first) t = !t;
      // Only the first true branch renders. The else body renders when no branch is true.
      if (t) return render_block(n.branches[i].body, out);
    }
    return render_block(n.else_body, out);
  }

  Flow render(const CaseNode& n, std::string& out) {
    Value st;
    const Value* subject = resolve(n.subject, st);
    if (subject == nullptr) return Flow::Error;
    // Copied because a clause body may reassign the subject's variable in place. Later `when`
    // clauses still compare against the original value.
    const Value subject_value = *subject;
    // Every matching `when` renders; an `else` renders when nothing before
    // it has matched.
    bool matched = false;
    for (const CaseClause& clause : n.clauses) {
      bool run = false;
      if (clause.is_else) {
        // An `else` runs only if no earlier `when` matched, so a `when` after it may still run.
        // With clauses when 1, else, when 2 and subject 2, both the else and the when 2 render.
        run = !matched;
      } else {
        for (const Expr& e : clause.values) {
          Value vt;
          const Value* v = resolve(e, vt);
          if (v == nullptr) return Flow::Error;
          // Uses Liquid equality, so `when 1` matches 1.0 and `when empty` matches "".
          if (equals(*v, subject_value)) {
            run = true;
            break;
          }
        }
        if (run) matched = true;
      }
      if (run) {
        const Flow f = render_block(clause.body, out);
        if (f != Flow::Normal) return f;
      }
    }
    return Flow::Normal;
  }

  bool loop_bound(const std::unique_ptr<Expr>& e, std::int64_t& out) {
    // An absent or nil bound leaves the caller's default in place, so `limit: nil` means no limit.
    // Floats truncate and strings convert as in range_bound.
    if (!e) return true;
    Value t;
    const Value* v = resolve(*e, t);
    if (v == nullptr) return false;
    if (v->is_nil()) return true;
    auto b = range_bound(*v);
    if (!b) {
      fail("invalid integer in for loop");
      return false;
    }
    out = b.value();
    return true;
  }

  Flow render(const ForNode& n, std::string& out) {
    Value ct;
    const Value* coll_ptr = resolve(n.collection, ct);
    if (coll_ptr == nullptr) return Flow::Error;
    // The copy shares the array or object pointer, so a body that reassigns the source variable
    // cannot free the items being walked.
    const Value coll = *coll_ptr;  // keeps the collection alive while looping

    std::int64_t offset = 0;
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    if (!loop_bound(n.offset, offset) || !loop_bound(n.limit, limit)) return Flow::Error;
    // A negative offset is treated as 0.
    if (offset < 0) offset = 0;

    // Items: an array or the pairs of an object are indexed directly; a
    // range yields its integers; a string or other value is one item.
    std::int64_t total = 0;
    Array pairs;
    const Array* items = nullptr;
    Range range;
    bool is_range = false;
    if (coll.is_array()) {
      items = &coll.as_array();
      total = static_cast<std::int64_t>(items->size());
    } else if (coll.is_object()) {
      // to_array cannot fail for an object, so value() is taken directly.
      auto p = to_array(coll);
      pairs = std::move(p.value());
      items = &pairs;
      total = static_cast<std::int64_t>(pairs.size());
    } else if (coll.is_range()) {
      range = coll.as_range();
      is_range = true;
      total = range.size();
    } else if (coll.is_string()) {
      pairs.push_back(coll);
      items = &pairs;
      // A string loops once over itself, and an empty string not at all. Numbers, booleans and nil
      // give 0 items and render the else body.
      total = coll.as_string().empty() ? 0 : 1;
    }
    const std::int64_t from = std::min(offset, total);
    // Example: 5 items with offset 2 and limit 10 give from 2 and count 3. Offset 7 gives count 0
    // and the else body, and any limit of 0 or less also gives 0.
    const std::int64_t count = limit <= 0 ? 0 : std::min(limit, total - from);
    if (count <= 0) return render_block(n.else_body, out);

    LoopFrame frame;
    frame.var = n.var;
    // forloop.length is the count after offset and limit, not the size of the collection.
    frame.length = count;
    loops_.push_back(frame);
    Value item;
    Flow result = Flow::Normal;
    for (std::int64_t k = 0; k < count; ++k) {
      // iterations_ is never reset, so this cap covers all loops of the render together, nested
      // ones included.
      if (++iterations_ > limits_.max_loop_iterations) {
        result = fail("too many loop iterations (more than " + std::to_string(limits_.max_loop_iterations) + ")");
        break;
      }
      // Reversal applies to the already sliced window: from 2 with count 3 visits positions 4, 3
      // and 2.
      const std::int64_t pos = n.reversed ? from + count - 1 - k : from + k;
      // Re-fetched on each pass because a nested loop in the body pushes onto loops_ and may
      // reallocate it.
      LoopFrame& f = loops_.back();
      f.index0 = k;
      if (is_range) {
        // Range items are made one at a time into `item`, which the next pass overwrites.
        item = Value(range.first + pos);
        f.item = &item;
      } else {
        f.item = &(*items)[static_cast<std::size_t>(pos)];
      }
      const Flow fl = render_block(n.body, out);
      if (fl == Flow::Error) {
        result = fl;
        break;
      }
      // Continue needs no case of its own: render_block has already stopped the body, and the loop
      // moves to the next item. Neither Break nor Continue escapes the loop.
      if (fl == Flow::Break) break;
      if (out.size() > limits::kMaxOutputBytes) {
        result = fail("output exceeds the limit of 64 MiB");
        break;
      }
    }
    // The frame is popped on every exit path, because each of them leaves the loop through break.
    loops_.pop_back();
    return result;
  }

  Flow render(const BreakNode&, std::string&) { return Flow::Break; }
  Flow render(const ContinueNode&, std::string&) { return Flow::Continue; }

  Flow render(const CycleNode& n, std::string& out) {
    std::string key = n.key;
    if (n.group) {
      Value gt;
      const Value* g = resolve(*n.group, gt);
      if (g == nullptr) return Flow::Error;
      // With a group, the counter is keyed by the group's text form, so cycle tags naming the same
      // group share one position.
      key = "group\x1f" + to_text(*g);
    }
    // A new key starts at 0 through operator[].
    std::int64_t& counter = cycles_[key];
    // The stored counter is always the next index. With three values, successive calls print
    // values 0, 1, 2, 0.
    const std::size_t which = static_cast<std::size_t>(counter) % n.values.size();
    counter = static_cast<std::int64_t>((which + 1) % n.values.size());
    Value vt;
    const Value* v = resolve(n.values[which], vt);
    if (v == nullptr) return Flow::Error;
    return append_charged(out, *v);
  }

  // Counters live apart from assigned variables: they start at the context
  // value of the same name (or 0) and shadow only the context.
  Flow render(const CounterNode& n, std::string& out) {
    auto it = counters_.find(n.name);
    if (it == counters_.end()) {
      std::int64_t start = 0;
      if (context_.is_object()) {
        if (const Value* v = context_.as_object().find(n.name)) {
          // A context value of that name that is not an integer fails, as in "cannot increment
          // String".
          if (!v->is_int()) return fail("cannot " + std::string(n.increment ? "increment" : "decrement") + " " + v->type_name());
          start = v->as_int();
        }
      }
      it = counters_.emplace(n.name, Value(start)).first;
    }
    std::int64_t v = it->second.as_int();
    if (n.increment) {
      // increment prints the current value and then adds one, so a first `increment x` with no
      // context value prints 0. decrement subtracts first, so its first output is -1.
      append_output(out, Value(v));
      if (v == std::numeric_limits<std::int64_t>::max()) return fail("integer overflow in increment");
      it->second = Value(v + 1);
    } else {
      if (v == std::numeric_limits<std::int64_t>::min()) return fail("integer overflow in decrement");
      it->second = Value(v - 1);
      append_output(out, it->second);
    }
    return Flow::Normal;
  }

  Flow render(const PartialNode& n, std::string&) {
    // Always fails, because partials have no file system to load from.
    return fail("'" + n.tag + "' is not supported: templates have no file system to load partials from");
  }

  // Held by reference, so the caller's context must outlive the Renderer. The limits are copied.
  const Value& context_;
  const Limits limits_;
  std::uint64_t work_ = 0;
  // Kept in two separate maps, which lookup_root consults in this order.
  VarMap assigns_;
  VarMap counters_;
  // The position of each cycle, keyed as in render(const CycleNode&).
  std::unordered_map<std::string, std::int64_t> cycles_;
  // Active loops, with the innermost last.
  std::vector<LoopFrame> loops_;
  std::int64_t iterations_ = 0;
  // The line of the node being rendered, stored in every error.
  int line_ = 1;
  RenderError error_;
};

}  // namespace

Result<std::string, RenderError> render_template(const Block& body, const Value& context,
                                                 const Limits& limits) {
  // Each call gets a fresh Renderer, so variables, counters, cycles and work never carry over
  // between renders.
  Renderer r(context, limits);
  std::string out;
  // A Break or Continue that reaches the top level ends rendering with the output so far, and this
  // counts as success.
  const Flow f = r.render_block(body, out);
  if (f == Flow::Error) return unexpected(r.take_error());
  return out;
}

}  // namespace tessil::liquid
