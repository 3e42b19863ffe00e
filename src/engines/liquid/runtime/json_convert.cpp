// The JSON render context turned into Liquid values, refusing what Liquid integers and the depth limit cannot hold.
#include "engines/liquid/runtime/json_convert.hpp"

#include <cstdint>
#include <limits>

#include "engines/liquid/limits.hpp"

namespace tessil::liquid {
namespace {

// Recursively fills `out` and stops at the first failure, leaving `error` set. `depth` counts the
// enclosing arrays and objects, so the top value is at depth 0 and a limit of N allows N levels of
// nesting below it.
bool convert(const nlohmann::ordered_json& j, int depth, Value& out, std::string& error) {
  using Type = nlohmann::ordered_json::value_t;
  if (depth > limits::kMaxContextDepth) {
    error = "context nested deeper than " + std::to_string(limits::kMaxContextDepth) + " levels";
    return false;
  }
  switch (j.type()) {
    case Type::null:
    case Type::discarded: out = Value(); return true;
    case Type::boolean: out = Value(j.get<bool>()); return true;
    case Type::number_integer: out = Value(j.get<std::int64_t>()); return true;
    // Non-negative integers may arrive as unsigned. Only those above INT64_MAX are refused, so
    // 9223372036854775807 converts and 9223372036854775808 fails.
    case Type::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        error = "integer " + std::to_string(u) + " in the context is out of range (signed 64-bit)";
        return false;
      }
      out = Value(static_cast<std::int64_t>(u));
      return true;
    }
    case Type::number_float: out = Value(j.get<double>()); return true;
    case Type::string: out = Value(j.get_ref<const std::string&>()); return true;
    case Type::binary: error = "binary values are not supported in the context"; return false;
    case Type::array: {
      Array items;
      items.reserve(j.size());
      for (const auto& e : j) {
        // Each element is default-constructed in place and converted into it, so no copy is made.
        // On failure the partly built array is dropped.
        items.emplace_back();
        if (!convert(e, depth + 1, items.back(), error)) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case Type::object: {
      auto obj = std::make_shared<Object>();
      obj->entries.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) {
        // Keys keep the document's order because ordered_json iterates in insertion order.
        // Duplicates therefore stay in that order too.
        obj->entries.emplace_back(it.key(), Value());
        if (!convert(it.value(), depth + 1, obj->entries.back().second, error)) return false;
      }
      out = Value(ObjectPtr(std::move(obj)));
      return true;
    }
  }
  // Only reached for a type the switch does not name, which is read as nil.
  out = Value();
  return true;
}

}  // namespace

Result<Value, std::string> from_json(const nlohmann::ordered_json& json) {
  Value out;
  std::string error;
  if (!convert(json, 0, out, error)) return unexpected(std::move(error));
  return out;
}

}  // namespace tessil::liquid
