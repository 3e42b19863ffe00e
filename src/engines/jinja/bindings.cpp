// Bindings: top-level variables of a render built straight into engine values.
#include "engines/jinja/bindings.hpp"

#include <algorithm>

#include "engines/jinja/internal/error.hpp"

namespace tessil::jinja {

// Lists and maps built by hand start at depth 0, which no finished list or
// map has: settle() fills in the ones still at 0 and trusts the others.

Value Bindings::text(std::string text) {
  if (text.empty()) return Value::borrowed({});
  return Value::borrowed(texts_.emplace_front(std::move(text)));
}

Value Bindings::json(const nlohmann::ordered_json& json) {
  try {
    return from_json(json, arena_);
  } catch (const RenderError& e) {
    if (!error_) error_ = e.message;
    return Value::none();
  }
}

Value Bindings::json(nlohmann::ordered_json&& json) { return this->json(kept_.emplace_front(std::move(json))); }

Bindings::~Bindings() {
  for (MapObj* map : indexed_) map->index.reset();
}

// Made without a cleanup record: their storage is arena storage and their
// values own nothing, so their destructors would do nothing but walk them
// (an index, the exception, is freed by ~Bindings).
ListObj& Bindings::new_list(std::size_t capacity) {
  ListObj& list = arena_.make_unmanaged<ListObj>();
  list.items.use_arena(arena_, capacity);
  list.depth = 0;
  return list;
}

MapObj& Bindings::new_map(std::size_t capacity) {
  MapObj& map = arena_.make_unmanaged<MapObj>();
  map.entries.use_arena(arena_, capacity);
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

std::uint32_t Bindings::settled(ListObj& list, std::uint32_t deepest) {
  list.depth = deepest + 1;
  check_depth(list.depth);
  return list.depth;
}

std::uint32_t Bindings::settled(MapObj& map, std::uint32_t deepest) {
  map.depth = deepest + 1;
  check_depth(map.depth);
  if (map.entries.size() > MapObj::kLinearEntries) {
    indexed_.reserve(indexed_.size() + 1);  // before the index exists: a failure leaks nothing
    map.build_index();
    indexed_.push_back(&map);
  }
  return map.depth;
}

std::uint32_t Bindings::settle(const Value& value) {
  // Hand-built nesting is shallow (a message, its items, their data); what
  // lies deeper came from JSON and is already settled.
  if (value.is(Kind::List)) {
    auto& list = const_cast<ListObj&>(value.as_list());
    if (list.depth != 0) return list.depth;
    std::uint32_t deepest = 0;
    for (const Value& item : list.items) deepest = std::max(deepest, settle(item));
    return settled(list, deepest);
  }
  if (value.is(Kind::Map)) {
    auto& map = const_cast<MapObj&>(value.as_map());
    if (map.depth != 0) return map.depth;
    std::uint32_t deepest = 0;
    for (const auto& [k, v] : map.entries) deepest = std::max(deepest, settle(v));
    return settled(map, deepest);
  }
  return 0;
}

}  // namespace tessil::jinja
