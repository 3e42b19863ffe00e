// Runtime values of the Liquid engine.
//
// A Value is nil, a boolean, a signed 64-bit integer, a double, a string, an
// array, an insertion-ordered object or an integer range. Arrays and objects
// are immutable once built and shared by pointer, so copying a Value never
// copies a collection. The literals `empty` and `blank` are values of their
// own because they compare specially.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tessil/result.hpp"

namespace tessil::liquid {

class Value;
using Array = std::vector<Value>;

struct Object {
  std::vector<std::pair<std::string, Value>> entries;
  const Value* find(std::string_view key) const noexcept;
};

using ArrayPtr = std::shared_ptr<const Array>;
using ObjectPtr = std::shared_ptr<const Object>;

// Inclusive integer range, as written `(first..last)`; empty when last < first.
struct Range {
  std::int64_t first = 0;
  std::int64_t last = -1;
  std::int64_t size() const noexcept {
    return last < first ? 0 : static_cast<std::int64_t>(static_cast<std::uint64_t>(last) -
                                                        static_cast<std::uint64_t>(first) + 1);
  }
};

struct EmptyLiteral {};
struct BlankLiteral {};

class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, ArrayPtr,
                               ObjectPtr, Range, EmptyLiteral, BlankLiteral>;

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
  Value(ArrayPtr a) : v_(std::move(a)) {}
  Value(ObjectPtr o) : v_(std::move(o)) {}
  Value(Range r) : v_(r) {}
  Value(EmptyLiteral e) : v_(e) {}
  Value(BlankLiteral b) : v_(b) {}

  bool is_nil() const noexcept { return v_.index() == 0; }
  bool is_bool() const noexcept { return std::holds_alternative<bool>(v_); }
  bool is_int() const noexcept { return std::holds_alternative<std::int64_t>(v_); }
  bool is_float() const noexcept { return std::holds_alternative<double>(v_); }
  bool is_number() const noexcept { return is_int() || is_float(); }
  bool is_string() const noexcept { return std::holds_alternative<std::string>(v_); }
  bool is_array() const noexcept { return std::holds_alternative<ArrayPtr>(v_); }
  bool is_object() const noexcept { return std::holds_alternative<ObjectPtr>(v_); }
  bool is_range() const noexcept { return std::holds_alternative<Range>(v_); }
  bool is_empty_literal() const noexcept { return std::holds_alternative<EmptyLiteral>(v_); }
  bool is_blank_literal() const noexcept { return std::holds_alternative<BlankLiteral>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return *std::get<ArrayPtr>(v_); }
  const ArrayPtr& array_ptr() const { return std::get<ArrayPtr>(v_); }
  const Object& as_object() const { return *std::get<ObjectPtr>(v_); }
  const Range& as_range() const { return std::get<Range>(v_); }
  // The number as a double (integers converted).
  double number() const { return is_int() ? static_cast<double>(as_int()) : as_float(); }

  // Only nil and false are false.
  bool truthy() const noexcept {
    if (is_nil()) return false;
    if (const bool* b = std::get_if<bool>(&v_)) return *b;
    return true;
  }

  // Name of the value's type, for error messages.
  const char* type_name() const noexcept;

  const Storage& storage() const noexcept { return v_; }

 private:
  Storage v_;
};

// Liquid equality: numbers compare by value across integer and float,
// collections element by element, `empty` equals empty strings and
// collections, `blank` equals nothing but itself.
bool equals(const Value& a, const Value& b);

// True when the value is an empty string, array, object or range.
bool is_empty_collection(const Value& v);

// The elements of an array, range or object (as [key, value] pairs) as an
// array; other values become a one-element array, nil an empty one. Fails on
// a range longer than the collection limit.
Result<Array, std::string> to_array(const Value& v);

}  // namespace tessil::liquid
