// Building values: strings, lists and maps, their depth and the map's key index.
#include "engines/jinja/value/value.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/value/operations.hpp"

namespace tessil::jinja {

namespace {
// A string's buffer on the heap, counted against the memory budget of the
// render that made it while it lives (nothing counted outside a render).
struct HeldText {
  explicit HeldText(std::string t) : text(std::move(t)) {
    if (!RenderScope::hold_active(text.capacity(), 0)) held = 0;
  }
  ~HeldText() {
    if (held != 0) RenderScope::release_active(held);
  }
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;
  std::string text;
  std::size_t held = text.capacity();
};
}  // namespace

Value Value::copy_string(std::string_view text) {
  if (text.empty()) return borrowed({});
  if (char* storage = RenderScope::allocate_text(text.size())) {
    std::memcpy(storage, text.data(), text.size());
    return borrowed({storage, text.size()});
  }
  return string(std::string(text));
}

Value Value::string(std::string text) {
  if (text.empty()) return borrowed({});
  // Short strings are copied into the render's arena: cheaper than the
  // counted holder. Long ones keep their buffer (no copy).
  if (text.size() <= kArenaStringBytes) {
    if (char* storage = RenderScope::allocate_text(text.size())) {
      std::memcpy(storage, text.data(), text.size());
      return borrowed({storage, text.size()});
    }
  }
  Value v(Kind::String);
  // The text moves into the owner: one allocation, no copy.
  auto holder = make_ref<HeldText>(std::move(text));
  v.s_ = holder->text.data();
  v.len_ = holder->text.size();
  v.obj_ = std::move(holder);
  return v;
}

std::uint32_t depth_of(const Value& v) noexcept {
  if (v.is(Kind::List)) return v.as_list().depth;
  if (v.is(Kind::Map)) return v.as_map().depth;
  return 0;
}

namespace {
void check_depth(std::uint32_t depth) {
  if (depth > kMaxValueDepth) fail("value nesting too deep (more than 512 levels)");
}
}  // namespace

Value Value::list(std::vector<Value> items, bool tuple) {
  auto obj = make_ref<ListObj>();
  std::uint32_t deepest = 0;
  for (const Value& item : items) deepest = std::max(deepest, depth_of(item));
  check_depth(deepest + 1);
  obj->items = std::move(items);
  obj->tuple = tuple;
  obj->depth = deepest + 1;
  Value v(Kind::List);
  v.obj_ = std::move(obj);
  return v;
}

Value Value::group(Value grouper, Value list) {
  Value v = Value::list({std::move(grouper), std::move(list)}, true);
  static_cast<ListObj*>(v.obj_.get())->group = true;
  return v;
}

Value Value::map(std::vector<std::pair<Value, Value>> entries) {
  auto obj = make_ref<MapObj>();
  std::uint32_t deepest = 0;
  for (const auto& [k, val] : entries) deepest = std::max({deepest, depth_of(k), depth_of(val)});
  check_depth(deepest + 1);
  obj->entries = std::move(entries);
  obj->depth = deepest + 1;
  obj->build_index();
  Value v(Kind::Map);
  v.obj_ = std::move(obj);
  return v;
}

void MapObj::build_index() {
  // Small maps are searched linearly; large ones get an index of their
  // string keys (the first occurrence of a key wins, as it was replaced).
  if (entries.size() <= kLinearEntries) return;
  index = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Value& k = entries[i].first;
    if (k.is_string()) index->emplace(k.as_string(), i);
  }
}

const Value* MapObj::find_indexed(std::string_view key) const {
  const auto it = index->find(key);
  return it == index->end() ? nullptr : &entries[it->second].second;
}

const Value* MapObj::find_other(const Value& key) const {
  for (const auto& [k, v] : entries)
    if (equals(k, key)) return &v;
  return nullptr;
}

namespace {
// Lists and maps converted from JSON own nothing outside the arena: their
// storage is arena storage, and every value in them is a number, a string
// borrowed from the JSON, or another such list or map (nothing counted).
// Their destructors would only walk their elements to do nothing, so they
// are never run. A map large enough for an index owns that index and is
// destroyed as usual.
ListObj& converted_list(Arena& arena, std::size_t capacity) {
  ListObj& list = arena.make_unmanaged<ListObj>();
  list.items.use_arena(arena, capacity);
  return list;
}
MapObj& converted_map(Arena& arena, std::size_t capacity) {
  if (capacity > MapObj::kLinearEntries) return new_map(arena, capacity);
  MapObj& map = arena.make_unmanaged<MapObj>();
  map.entries.use_arena(arena, capacity);
  return map;
}

Value convert(const nlohmann::ordered_json& json, std::uint32_t depth, Arena& arena) {
  // get_ptr reads the stored value directly, without nlohmann's conversions.
  using J = nlohmann::ordered_json;
  using T = J::value_t;
  switch (json.type()) {
    case T::null:
    case T::discarded:
    case T::binary: return Value::none();
    case T::boolean: return Value::boolean(*json.get_ptr<const J::boolean_t*>());
    case T::number_integer: return Value::integer(*json.get_ptr<const J::number_integer_t*>());
    case T::number_unsigned: return Value::unsigned_integer(*json.get_ptr<const J::number_unsigned_t*>());
    case T::number_float: return Value::number(*json.get_ptr<const J::number_float_t*>());
    case T::string: return Value::borrowed(*json.get_ptr<const J::string_t*>());
    case T::array: {
      check_depth(depth + 1);
      const auto& array = *json.get_ptr<const J::array_t*>();
      ListObj& list = converted_list(arena, array.size());
      std::uint32_t deepest = 0;
      for (const auto& e : array) {
        Value item = convert(e, depth + 1, arena);
        deepest = std::max(deepest, depth_of(item));
        list.items.push_back(std::move(item));
      }
      list.depth = deepest + 1;
      return Value::arena_object(Kind::List, &list);
    }
    case T::object: {
      check_depth(depth + 1);
      const auto& object = *json.get_ptr<const J::object_t*>();
      MapObj& map = converted_map(arena, object.size());
      std::uint32_t deepest = 0;
      for (const auto& [k, e] : object) {
        Value item = convert(e, depth + 1, arena);
        deepest = std::max(deepest, depth_of(item));
        map.entries.emplace_back(Value::borrowed(k), std::move(item));
      }
      map.depth = deepest + 1;
      map.build_index();
      return Value::arena_object(Kind::Map, &map);
    }
  }
  return Value::none();
}
}  // namespace

Value from_json(const nlohmann::ordered_json& json, Arena& arena) { return convert(json, 0, arena); }

}  // namespace tessil::jinja
