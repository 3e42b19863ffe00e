// The comparison operators of Liquid conditions (==, <, contains ...); equality itself is value.cpp's.
#include "engines/liquid/runtime/compare.hpp"

#include "engines/liquid/runtime/format.hpp"

namespace tessil::liquid {
namespace {

// A string on the left matches any non-nil right by its text form, so "a1" contains 1. An array
// needs an element equal to right, and an object needs right to be a string key. Any other left
// contains nothing.
bool contains(const Value& left, const Value& right) {
  if (left.is_string()) {
    if (right.is_nil()) return false;
    return left.as_string().find(to_text(right)) != std::string::npos;
  }
  if (left.is_array()) {
    for (const Value& e : left.as_array()) {
      if (equals(e, right)) return true;
    }
    return false;
  }
  if (left.is_object()) {
    return right.is_string() && left.as_object().find(right.as_string()) != nullptr;
  }
  return false;
}

}  // namespace

Result<bool, std::string> compare(const Value& left, CompareOp op, const Value& right) {
  switch (op) {
    case CompareOp::None: return left.truthy();
    case CompareOp::Eq: return equals(left, right);
    case CompareOp::Ne: return !equals(left, right);
    case CompareOp::Contains: return contains(left, right);
    default: break;
  }
  // Only ordering operators reach here. Nil on either side makes them false instead of an error.
  if (left.is_nil() || right.is_nil()) return false;
  int order = 0;
  if (left.is_number() && right.is_number()) {
    // Two ints compare as integers. Any other pair of numbers compares as doubles through
    // number().
    if (left.is_int() && right.is_int()) {
      order = left.as_int() < right.as_int() ? -1 : (left.as_int() > right.as_int() ? 1 : 0);
    } else {
      const double a = left.number();
      const double b = right.number();
      if (a != a || b != b) return false;  // NaN orders with nothing
      order = a < b ? -1 : (a > b ? 1 : 0);
    }
  } else if (left.is_string() && right.is_string()) {
    const int c = left.as_string().compare(right.as_string());
    order = c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else {
    // Mixed types, such as a string against a number, fail the whole condition with both type
    // names in the message.
    return unexpected(std::string("comparison of ") + left.type_name() + " with " + right.type_name() + " failed");
  }
  switch (op) {
    case CompareOp::Lt: return order < 0;
    case CompareOp::Gt: return order > 0;
    case CompareOp::Le: return order <= 0;
    // Every other operator that reaches this switch is read as >=.
    default: return order >= 0;
  }
}

}  // namespace tessil::liquid
