// Registry of the built-in filters, tests and global functions (internal).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/internal/small_vector.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

class Renderer;

// Evaluated call arguments.
struct CallArgs {
  SmallVector<Value, 4> positional;
  SmallVector<std::pair<std::string_view, Value>, 2> keywords;
  // Maps spread with **kwargs, whose keys `keywords` views.
  std::vector<Value> kept;
};

// Number of a filter / test by name, or -1 when there is none.
int find_filter(std::string_view name);
int find_test(std::string_view name);

Value apply_filter(Renderer& r, int filter, const Value& input, CallArgs& args, int line);
bool apply_test(Renderer& r, int test, const Value& input, CallArgs& args, int line);

// Number of the `replace` filter, which the interpreter short-cuts when it
// finds nothing to replace (the usual case of escaping chains).
inline constexpr int kReplaceFilter = 23;
// Number of the `items` filter, whose pairs `for k, v in m | items` takes
// straight from the map.
inline constexpr int kItemsFilter = 12;
// Numbers of the filters that a print statement applying them without
// arguments writes straight onto the output (Renderer::print_filter).
inline constexpr int kStringFilter = 30;
inline constexpr int kTojsonFilter = 33;
inline constexpr int kTrimFilter = 34;
// The number the parser gives a filter or test name it does not know but
// must accept, as Jinja2 looks it up only when its expression runs (see
// the parser): running it fails.
inline constexpr std::uint16_t kUnknownFilter = 0xFFFF;
inline constexpr std::uint16_t kUnknownTest = 0xFFFF;
// The result of a test called without arguments, for the tests that cannot
// fail; -1 for the others (they take the general path).
int test_without_args(int test, const Value& input);

// The global function of that name (range, dict, namespace,
// raise_exception), or undefined.
Value find_global(std::string_view name);

// Binds call arguments to a Python-style signature: parameter i is taken from
// positional argument i or from the keyword of that name. Unknown keywords
// and surplus positional arguments fail ("too many arguments").
struct Bound {
  static constexpr int kMax = 6;
  const Value* slot[kMax] = {};
  const Value* operator[](int i) const { return slot[i]; }
};
Bound bind_args_slow(const CallArgs& args, std::initializer_list<std::string_view> params,
                     std::string_view callee, int line);
// Inline for the common call with positional arguments only (and for the
// many filters and tests that take none), which needs no name matching.
inline Bound bind_args(const CallArgs& args, std::initializer_list<std::string_view> params,
                       std::string_view callee, int line) {
  const std::size_t n = args.positional.size();
  if (!args.keywords.empty() || n > params.size()) return bind_args_slow(args, params, callee, line);
  Bound b;
  for (std::size_t i = 0; i < n; ++i) b.slot[i] = &args.positional[i];
  return b;
}

}  // namespace tessil::jinja
