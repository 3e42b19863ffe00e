// Argument checks of Python's built-in methods, which mostly take their
// arguments by position only (internal).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engines/jinja/value/call_args.hpp"

namespace tessil::jinja {

[[noreturn]] void fail_positional_args(const CallArgs& args, std::size_t min, std::size_t max,
                                       std::string_view method, int line);
// The positional arguments of `method`, between `min` and `max` of them;
// keywords fail as they do in Python. Inline: templates call methods in
// their loops.
inline const SmallVector<Value, 4>& positional_args(const CallArgs& args, std::size_t min, std::size_t max,
                                                    std::string_view method, int line) {
  const std::size_t n = args.positional.size();
  if (!args.keywords.empty() || n < min || n > max) fail_positional_args(args, min, max, method, line);
  return args.positional;
}
// An integer argument (a bool counts as one, a float does not) that Python
// takes as a C ssize_t, or as a C int.
std::int64_t int_arg(const Value& v, int line);
int c_int_arg(const Value& v, int line);
// A start or end index of a search: an integer, or none (absent) when
// `none_allowed`.
std::optional<std::int64_t> slice_index(const Value* v, bool none_allowed, int line);
// Python's clamping of [start, end) to a sequence of `size` items
// (negative indices count from the end).
void adjust_indices(std::int64_t& start, std::int64_t& end, std::int64_t size);

}  // namespace tessil::jinja
