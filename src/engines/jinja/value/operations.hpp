// Python semantics of a value on its own (internal): conversion to text,
// equality, ordering, len() and iteration, as Jinja2 inherits them from
// Python. The operators between values are the interpreter's
// (vm/operators.hpp). Failures throw RenderError with Python's wording.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// Python's type name of a value ("str", "int", "dict", "NoneType", ...).
std::string_view type_name(const Value& v);

// [[noreturn]] helper: "'x' is undefined".
[[noreturn]] void fail_undefined(const Value& v, int line);

// str(v) and repr(v) in Python.
void append_str(std::string& out, const Value& v);
std::string to_str(const Value& v);
void append_repr(std::string& out, const Value& v);

// `{{ v }}`: like str(v), except that none prints "none" and booleans print
// "true" / "false" (the engine's deliberate printing rules).
void append_printed(std::string& out, const Value& v);

// Fails as Python's hash() does for a value that cannot be a dict key or a
// set member: a list or a dict, also inside a tuple.
void check_hashable(const Value& v, int line);

bool equals(const Value& a, const Value& b);
// Python ordering: <0, 0, >0; fails for unorderable types.
int compare(const Value& a, const Value& b, int line);
std::size_t length(const Value& v, int line);

// An integer computed exactly: fails with "integer overflow" outside the
// engine's range, [-2^63, 2^64).
Value integer_result(Int128 r, int line);

// Items of a list, keys of a map, characters of a string; nothing for
// undefined. Fails for other values ("'int' object is not iterable").
struct Sequence {
  Value holder;  // keeps `items` alive when it points into a list
  const ItemStore<Value>* items = nullptr;
  std::vector<Value> owned;
  // The items, in place.
  struct View {
    const Value* first;
    std::size_t count;
    const Value* begin() const noexcept { return first; }
    const Value* end() const noexcept { return first + count; }
    const Value* data() const noexcept { return first; }
    std::size_t size() const noexcept { return count; }
    const Value& operator[](std::size_t i) const noexcept { return first[i]; }
  };
  View get() const {
    return items != nullptr ? View{items->data(), items->size()} : View{owned.data(), owned.size()};
  }
};
Sequence iterate(const Value& v, int line);

// Characters of a UTF-8 string as string values (views into `s`'s storage).
// Fails past Limits::max_loop_iterations characters; charged as work.
std::vector<Value> chars_of(const Value& s, int line);

}  // namespace tessil::jinja
