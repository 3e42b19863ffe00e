// Dotted attribute paths, looked up as Jinja2's make_attrgetter does.
#include "engines/jinja/builtins/attribute_path.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engines/jinja/vm/operators.hpp"

namespace tessil::jinja {
namespace {

// Compiled apart without a fallback: map, sort and the others that take an
// attribute pay nothing for groupby's default.
template <bool kFallback>
Value walk(const Value& item, const Value& path, int line, const Value* fallback) {
  auto or_fallback = [&](Value v) {
    if constexpr (kFallback) return v.is_undefined() ? *fallback : v;
    return v;
  };
  if (path.is_integral()) return or_fallback(get_item(item, path, line));
  const std::string p = to_str(path);
  Value cur = item;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = p.find('.', start);
    const std::string part = p.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) cur = or_fallback(get_item(cur, Value::integer(std::atoll(part.c_str())), line));
    else cur = or_fallback(get_item(cur, Value::string(part), line));
    if (dot == std::string::npos) return cur;
    start = dot + 1;
  }
}

}  // namespace

Value get_path(const Value& item, const Value& path, int line) { return walk<false>(item, path, line, nullptr); }

Value get_path(const Value& item, const Value& path, int line, const Value& fallback) {
  return walk<true>(item, path, line, &fallback);
}

}  // namespace tessil::jinja
