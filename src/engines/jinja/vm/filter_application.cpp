// Filters and tests applied by the interpreter: filter and test
// expressions, the filters of blocks and the filters a print statement
// writes straight onto the output.
#include <optional>
#include <string>

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "engines/jinja/pycompat/tojson.hpp"
#include "engines/jinja/pycompat/tojson_dumps.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"

namespace tessil::jinja {

Value Renderer::eval_filter(const FilterExpr& fe, Frame& f) {
  DepthGuard guard(*this, fe.line);
  Value scratch;
  const Value& input = eval_ref_before(fe.value, fe.args, f, scratch);
  // replace(old, new) with constant or variable arguments on a string that
  // does not contain `old`: the input, without building the call.
  if (fe.filter == kReplaceFilter && fe.args.size == 2 && input.is_string() && fe.args[0].name.empty() &&
      fe.args[1].name.empty() && is_leaf(fe.args[0].value) && is_leaf(fe.args[1].value)) {
    Value unused;
    const Value& old = eval_ref(fe.args[0].value, f, unused);
    if (old.is_string() && !old.as_string().empty() &&
        text::find_text(input.as_string(), old.as_string()) == std::string_view::npos) {
      charge(input.as_string().size(), fe.line);
      return input;
    }
  }
  CallArgs args;
  if (!fe.args.empty()) eval_args(fe.args, f, args);
  check_known(fe);
  return apply_filter(*this, fe.filter, input, args, fe.line);
}

bool Renderer::test_truth(const TestExpr& te, Frame& f) {
  DepthGuard guard(*this, te.line);
  Value scratch;
  const Value& input = eval_ref_before(te.value, te.args, f, scratch);
  if (te.args.empty()) {
    const int r = test_without_args(te.test, input);
    if (r >= 0) return (r != 0) != te.negated;
  }
  CallArgs args;
  if (!te.args.empty()) eval_args(te.args, f, args);
  if (te.test == kUnknownTest) [[unlikely]]
    fail("no test named '" + std::string(te.name) + "'", te.line);
  const bool r = apply_test(*this, te.test, input, args, te.line);
  return r != te.negated;
}

Value Renderer::eval_test(const TestExpr& te, Frame& f) { return Value::boolean(test_truth(te, f)); }

Value Renderer::apply_filters(const Span<FilterExpr*>& filters, Value v, Frame& f) {
  for (const FilterExpr* fe : filters) {
    CallArgs args;
    eval_args(fe->args, f, args);
    check_known(*fe);
    v = apply_filter(*this, fe->filter, v, args, fe->line);
  }
  return v;
}

void Renderer::print_filter(const FilterExpr& fe, Frame& f, std::string& out, int line) {
  DepthGuard guard(*this, fe.line);
  Value scratch;
  const Value& input = eval_ref(fe.value, f, scratch);
  check_known(fe);
  const int filter = fe.filter;
  // The filter's value would be built in a pooled buffer (Scratch), whose
  // memory is not counted, or (too deeply nested) in one that is.
  const bool direct = (filter == kTojsonFilter && scratch_depth_ < kScratchLevels) || filter == kStringFilter ||
                      (filter == kTrimFilter && input.is_string());
  if (!direct) {
    CallArgs none;
    append_output(out, apply_filter(*this, filter, input, none, fe.line), line);
    return;
  }
  // What apply_filter charges for reading the input.
  charge(scan_cost(input), fe.line);
  if (filter == kStringFilter) {
    if (input.is_string()) {
      out.append(input.as_string());  // the input itself: nothing built
    } else {
      // Python's str() of the value, written in place. A short one would
      // have gone to the arena; a long one would have been held on the
      // heap at the capacity of the buffer it was built in, so it is built
      // that way again (rare: a whole tool list printed is short).
      const std::size_t mark = out.size();
      append_str(out, input);
      const std::size_t n = out.size() - mark;
      if (n == 0 || (n <= kArenaStringBytes && scope_.take(n))) {
        scope_.check_output(out, line);
        return;
      }
      out.resize(mark);
      append_output(out, Value::string(to_str(input)), line);
      return;
    }
  } else if (filter == kTrimFilter) {
    out.append(text::strip(input.as_string(), std::nullopt, true, true));  // a part of the input
  } else {
    const std::size_t mark = out.size();
    if (t_.environment.tojson_arguments) {
      static const DumpsOptions kDefaults;
      append_json_dumps(out, input, kDefaults, fe.line);
    } else {
      append_json(out, input, fe.line);
    }
    const std::size_t n = out.size() - mark;
    charge(n, fe.line);
    check_direct_output(n, out, line);
    return;
  }
  scope_.check_output(out, line);
}

void Renderer::check_direct_output(std::size_t n, std::string& out, int line) {
  // The value would be copied from the pooled buffer (Value::copy_string):
  // to the render's arena while it has room (counted until the render
  // ends), else to the heap, counted while it lives: here only until it is
  // printed.
  if (n == 0 || scope_.take(n)) {
    scope_.check_output(out, line);
    return;
  }
  constexpr std::size_t kSmallString = 15;  // a std::string's own room
  const std::size_t held = n > kSmallString ? n : kSmallString;
  scope_.hold(held, 0);
  scope_.check_output(out, line);
  scope_.release(held);
}

}  // namespace tessil::jinja
