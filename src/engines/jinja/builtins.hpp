// Registry of the built-in filters, tests and global functions (internal).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/small_vector.hpp"
#include "engines/jinja/value.hpp"

namespace tessil::jinja {

class Renderer;

// Evaluated call arguments.
struct CallArgs {
  SmallVector<Value, 4> positional;
  SmallVector<std::pair<std::string_view, Value>, 2> keywords;
};

// Number of a filter / test by name, or -1 when there is none.
int find_filter(std::string_view name);
int find_test(std::string_view name);

Value apply_filter(Renderer& r, int filter, const Value& input, CallArgs& args, int line);
bool apply_test(Renderer& r, int test, const Value& input, CallArgs& args, int line);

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
Bound bind_args(const CallArgs& args, std::initializer_list<std::string_view> params,
                std::string_view callee, int line);

}  // namespace tessil::jinja
