// Registry of the built-in filters, tests and global functions (internal):
// the interpreter applies them by the numbers of names.hpp.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/builtins/names.hpp"
#include "engines/jinja/value/call_args.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class Renderer;

Value apply_filter(Renderer& r, int filter, const Value& input, CallArgs& args, int line);
bool apply_test(Renderer& r, int test, const Value& input, CallArgs& args, int line);

// The result of a test called without arguments, for the tests that cannot
// fail; -1 for the others (they take the general path).
int test_without_args(int test, const Value& input);

// The global function of that name (range, dict, namespace,
// raise_exception), or undefined.
Value find_global(std::string_view name);

}  // namespace tessil::jinja
