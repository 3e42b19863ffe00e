// The arguments of a call, evaluated, and their binding to a Python-style
// signature (internal): what filters, tests, methods and callables receive.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/internal/small_vector.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// Evaluated call arguments.
struct CallArgs {
  SmallVector<Value, 4> positional;
  SmallVector<std::pair<std::string_view, Value>, 2> keywords;
  // Maps spread with **kwargs, whose keys `keywords` views.
  std::vector<Value> kept;
};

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
