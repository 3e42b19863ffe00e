// Argument checks of Python's built-in methods, with Python's error texts.
#include "engines/jinja/pycompat/method_args.hpp"

#include <cstdint>
#include <string>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/value/operations.hpp"

namespace tessil::jinja {

// Reached only once a count or keyword check has failed: keywords are reported first, then too few
// arguments, and any other count as too many.
void fail_positional_args(const CallArgs& args, std::size_t min, std::size_t max, std::string_view method,
                          int line) {
  const std::string name(method);
  if (!args.keywords.empty()) fail(name + "() takes no keyword arguments", line);
  const std::size_t n = args.positional.size();
  // For example, min 1 and no arguments on "split" reads "split expected at least 1 argument, got
  // 0".
  if (n < min)
    fail(name + " expected at least " + std::to_string(min) + " argument" + (min == 1 ? "" : "s") + ", got " +
             std::to_string(n), line);
  fail(name + " expected at most " + std::to_string(max) + " argument" + (max == 1 ? "" : "s") + ", got " +
           std::to_string(n), line);
}

namespace {

void check_integral(const Value& v, int line) {
  if (!v.is_integral()) fail("'" + std::string(type_name(v)) + "' object cannot be interpreted as an integer", line);
}

}  // namespace

std::int64_t int_arg(const Value& v, int line) {
  check_integral(v, line);
  // A value that needs more than 64 bits fails; a bool passes the check and is read as its
  // integer.
  if (v.is_big()) fail("Python int too large to convert to C ssize_t", line);
  return v.as_int();
}

int c_int_arg(const Value& v, int line) {
  check_integral(v, line);
  // The value must fit 32 bits: 2147483648 fails, 2147483647 passes.
  if (v.is_big() || v.as_int() < INT32_MIN || v.as_int() > INT32_MAX)
    fail("Python int too large to convert to C int", line);
  return static_cast<int>(v.as_int());
}

std::optional<std::int64_t> slice_index(const Value* v, bool none_allowed, int line) {
  // A null pointer means the argument was not given.
  if (!v || (none_allowed && v->is_none())) return std::nullopt;
  if (!v->is_integral())
    fail(none_allowed ? "slice indices must be integers or None or have an __index__ method"
                      : "slice indices must be integers or have an __index__ method", line);
  // Past 64 bits (positive only) it reads as INT64_MAX: Python clamps it too.
  return v->as_int();
}

void adjust_indices(std::int64_t& start, std::int64_t& end, std::int64_t size) {
  // With size 5, end -2 becomes 3 and start -7 becomes 0; a start past size is left unchanged.
  if (end > size) end = size;
  else if (end < 0 && (end += size) < 0) end = 0;
  if (start < 0 && (start += size) < 0) start = 0;
}

}  // namespace tessil::jinja
