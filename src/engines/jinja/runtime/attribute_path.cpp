// Dotted attribute paths, looked up as Jinja2's make_attrgetter does.
#include "engines/jinja/runtime/attribute_path.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engines/jinja/runtime/operations.hpp"

namespace tessil::jinja {

// Looks up item along a path: an integral path is one get_item call, and any other path is turned
// to text, split at each dot, and its parts fetched in turn.
Value get_path(const Value& item, const Value& path, int line, const Value* fallback) {
  if (path.is_integral()) {
    Value v = get_item(item, path, line);
    return fallback != nullptr && v.is_undefined() ? *fallback : v;
  }
  const std::string p = to_str(path);
  Value cur = item;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = p.find('.', start);
    const std::string part = p.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // A part made only of ASCII digits, such as "0" in "users.0.name", becomes an integer index;
    // an empty part, as in "a..b", stays a string key.
    const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) cur = get_item(cur, Value::integer(std::atoll(part.c_str())), line);
    else cur = get_item(cur, Value::string(part), line);
    // An undefined step becomes the fallback, and the remaining parts are then looked up inside
    // it.
    if (fallback != nullptr && cur.is_undefined()) cur = *fallback;
    if (dot == std::string::npos) return cur;
    start = dot + 1;
  }
}

}  // namespace tessil::jinja
