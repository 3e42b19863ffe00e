#include "engines/jinja/bindings.hpp"

#include <algorithm>

#include "engines/jinja/internal/error.hpp"

namespace tessil::jinja {

// Lists and maps built by hand start at depth 0, which no finished list or
// map has: settle() fills in the ones still at 0 and trusts the others.

Value Bindings::text(std::string text) {
  if (text.empty()) return Value::borrowed({});
  return Value::borrowed(texts_.emplace_back(std::move(text)));
}

Value Bindings::json(const nlohmann::ordered_json& json) {
  try {
    return from_json(json, arena_);
  } catch (const RenderError& e) {
    if (!error_) error_ = e.message;
    return Value::none();
  }
}

Value Bindings::json(nlohmann::ordered_json&& json) { return this->json(kept_.emplace_back(std::move(json))); }

ListObj& Bindings::new_list(std::size_t capacity) {
  ListObj& list = jinja::new_list(arena_, capacity);
  list.depth = 0;
  return list;
}

MapObj& Bindings::new_map(std::size_t capacity) {
  MapObj& map = jinja::new_map(arena_, capacity);
  map.depth = 0;
  return map;
}

void Bindings::check_depth(std::uint32_t depth) {
  if (depth > kMaxValueDepth && !error_) error_ = "value nesting too deep (more than 512 levels)";
}

void Bindings::set(std::string_view name, Value value) {
  settle(value);
  for (auto& [n, v] : vars_)
    if (n == name) {
      v = std::move(value);
      return;
    }
  vars_.emplace_back(name, std::move(value));
}

std::uint32_t Bindings::settle(const Value& value) {
  // Hand-built nesting is shallow (a message, its items, their data); what
  // lies deeper came from JSON and is already settled.
  if (value.is(Kind::List)) {
    auto& list = const_cast<ListObj&>(value.as_list());
    if (list.depth != 0) return list.depth;
    std::uint32_t deepest = 0;
    for (const Value& item : list.items) deepest = std::max(deepest, settle(item));
    list.depth = deepest + 1;
    check_depth(list.depth);
    return list.depth;
  }
  if (value.is(Kind::Map)) {
    auto& map = const_cast<MapObj&>(value.as_map());
    if (map.depth != 0) return map.depth;
    std::uint32_t deepest = 0;
    for (const auto& [k, v] : map.entries) deepest = std::max(deepest, settle(v));
    map.depth = deepest + 1;
    check_depth(map.depth);
    map.build_index();
    return map.depth;
  }
  return 0;
}

}  // namespace tessil::jinja
