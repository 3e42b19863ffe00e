// Liquid values out of line: type names, equality, emptiness and to_array.
#include "engines/liquid/runtime/value.hpp"

#include "engines/liquid/limits.hpp"

namespace tessil::liquid {

// A linear scan in insertion order. With duplicate keys the first entry wins, and nullptr means
// the key is absent.
const Value* Object::find(std::string_view key) const noexcept {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

const char* Value::type_name() const noexcept {
  // The cases follow the order of the alternatives in Value::Storage, so reordering that variant
  // requires reordering these names. Indices 8 and 9, the empty and blank literals, report
  // "literal".
  switch (v_.index()) {
    case 0: return "nil";
    case 1: return "boolean";
    case 2: return "Integer";
    case 3: return "Float";
    case 4: return "String";
    case 5: return "Array";
    case 6: return "Hash";
    case 7: return "Range";
    default: return "literal";
  }
}

bool is_empty_collection(const Value& v) {
  if (v.is_string()) return v.as_string().empty();
  if (v.is_array()) return v.as_array().empty();
  if (v.is_object()) return v.as_object().entries.empty();
  if (v.is_range()) return v.as_range().size() == 0;
  return false;
}

bool equals(const Value& a, const Value& b) {
  // `empty` equals another `empty` or any empty string, array, object or range. So `"" == empty`
  // and `(1..0) == empty` hold, while nil does not.
  if (a.is_empty_literal() || b.is_empty_literal()) {
    const Value& other = a.is_empty_literal() ? b : a;
    return other.is_empty_literal() || is_empty_collection(other);
  }
  if (a.is_blank_literal() || b.is_blank_literal()) return a.is_blank_literal() && b.is_blank_literal();
  if (a.is_number() && b.is_number()) {
    // Two integers compare exactly, which keeps distinct values above 2^53 apart. Mixed pairs
    // compare as doubles, so 1 equals 1.0.
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    return a.number() == b.number();
  }
  // Past this point both sides must hold the same alternative, so "1" differs from 1 and nil
  // equals only nil.
  if (a.storage().index() != b.storage().index()) return false;
  if (a.is_nil()) return true;
  if (a.is_bool()) return a.as_bool() == b.as_bool();
  if (a.is_string()) return a.as_string() == b.as_string();
  if (a.is_range()) return a.as_range().first == b.as_range().first && a.as_range().last == b.as_range().last;
  if (a.is_array()) {
    const Array& x = a.as_array();
    const Array& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!equals(x[i], y[i])) return false;
    }
    return true;
  }
  // Objects: same keys with equal values, in any order.
  const Object& x = a.as_object();
  const Object& y = b.as_object();
  // Equal sizes plus every key of x found in y with an equal value.
  if (x.entries.size() != y.entries.size()) return false;
  for (const auto& [k, v] : x.entries) {
    const Value* other = y.find(k);
    if (other == nullptr || !equals(v, *other)) return false;
  }
  return true;
}

Result<Array, std::string> to_array(const Value& v) {
  if (v.is_array()) return v.as_array();
  if (v.is_nil()) return Array{};
  if (v.is_range()) {
    const Range r = v.as_range();
    if (static_cast<std::uint64_t>(r.size()) > limits::kMaxCollectionSize) {
      return unexpected(std::string("range too large (more than ") +
                        std::to_string(limits::kMaxCollectionSize) + " elements)");
    }
    Array out;
    out.reserve(static_cast<std::size_t>(r.size()));
    // Materializes every integer, so (3..5) gives [3, 4, 5].
    for (std::int64_t i = r.first; i <= r.last; ++i) {
      out.emplace_back(i);
      if (i == r.last) break;  // last may be INT64_MAX
    }
    return out;
  }
  if (v.is_object()) {
    Array out;
    out.reserve(v.as_object().entries.size());
    // Each entry becomes a two-element [key, value] array, which is also the item a `for` loop
    // gets for an object.
    for (const auto& [k, val] : v.as_object().entries) out.emplace_back(Array{Value(k), val});
    return out;
  }
  // Strings, numbers, booleans and the literals are wrapped, so "ab" gives ["ab"].
  return Array{v};
}

}  // namespace tessil::liquid
