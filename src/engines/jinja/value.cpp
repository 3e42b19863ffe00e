/*
 * Builds template values: strings that own their text through a shared pointer, lists and maps
 * that record their nesting depth, and values converted from ordered JSON. It also looks up map
 * keys and decides truthiness. Each list or map takes its depth from its deepest item plus one, so
 * the limit (kMaxValueDepth) is checked as each one is built, without walking the tree again. Map
 * lookups use an index of string keys only for maps of more than 16 entries, and scan the entries
 * otherwise.
 */
#include "engines/jinja/value.hpp"

#include <algorithm>
#include <cstring>

#include "engines/jinja/error.hpp"
#include "engines/jinja/operations.hpp"

namespace tessil::jinja {

Value Value::string(std::string text) {
  // Empty text needs no storage, so no allocation is made for it.
  if (text.empty()) return borrowed({});
  Value v(Kind::String);
  if (text.size() > 64) {
    // Long texts keep their buffer: one allocation for the owner, no copy.
    auto holder = std::make_shared<std::string>(std::move(text));
    v.s_ = holder->data();
    v.len_ = holder->size();
    v.obj_ = std::move(holder);
    return v;
  }
  // Short ones: one allocation holds the count and the characters.
  std::shared_ptr<char[]> owned = std::make_shared<char[]>(text.size());
  std::memcpy(owned.get(), text.data(), text.size());
  char* chars = owned.get();
  v.s_ = chars;
  v.len_ = text.size();
  // The aliasing constructor shares ownership of the char array while pointing at its characters,
  // so obj_ keeps the text alive as long as the value lives.
  v.obj_ = std::shared_ptr<void>(std::move(owned), chars);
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
  auto obj = std::make_shared<ListObj>();
  std::uint32_t deepest = 0;
  // Items of depth 0, 2 and 1 give deepest 2, so the list gets depth 3; a list of scalars alone
  // gets depth 1.
  for (const Value& item : items) deepest = std::max(deepest, depth_of(item));
  check_depth(deepest + 1);
  obj->items = std::move(items);
  obj->tuple = tuple;
  obj->depth = deepest + 1;
  Value v(Kind::List);
  v.obj_ = std::move(obj);
  return v;
}

Value Value::map(std::vector<std::pair<Value, Value>> entries) {
  auto obj = std::make_shared<MapObj>();
  std::uint32_t deepest = 0;
  for (const auto& [k, val] : entries) deepest = std::max({deepest, depth_of(k), depth_of(val)});
  check_depth(deepest + 1);
  obj->entries = std::move(entries);
  obj->depth = deepest + 1;
  // Small maps are searched linearly; large ones get an index of their
  // string keys (the first occurrence of a key wins, as it was replaced).
  if (obj->entries.size() > 16) {
    for (std::size_t i = 0; i < obj->entries.size(); ++i) {
      const Value& k = obj->entries[i].first;
      if (k.is_string()) obj->index.emplace(k.as_string(), i);
    }
  }
  Value v(Kind::Map);
  v.obj_ = std::move(obj);
  return v;
}

const Value* MapObj::find(std::string_view key) const {
  // A non-empty index means more than 16 entries. Otherwise entries are scanned in order, so the
  // first matching string key is returned.
  if (!index.empty()) {
    const auto it = index.find(key);
    return it == index.end() ? nullptr : &entries[it->second].second;
  }
  for (const auto& [k, v] : entries)
    if (k.is_string() && k.as_string() == key) return &v;
  return nullptr;
}

const Value* MapObj::find(const Value& key) const {
  // String keys take the indexed path. Any other key is compared with equals against every entry.
  if (key.is_string()) return find(key.as_string());
  for (const auto& [k, v] : entries)
    if (equals(k, key)) return &v;
  return nullptr;
}

namespace {
// depth counts the containers above json. It is checked before recursing, so JSON nested too
// deeply fails before the recursion goes further; a top-level array is checked at depth 1.
Value convert(const nlohmann::ordered_json& json, std::uint32_t depth) {
  // get_ptr reads the stored value directly, without nlohmann's conversions.
  using J = nlohmann::ordered_json;
  using T = J::value_t;
  switch (json.type()) {
    case T::null:
    case T::discarded:
    case T::binary: return Value::none();
    case T::boolean: return Value::boolean(*json.get_ptr<const J::boolean_t*>());
    case T::number_integer: return Value::integer(*json.get_ptr<const J::number_integer_t*>());
    case T::number_unsigned: {
      const auto u = *json.get_ptr<const J::number_unsigned_t*>();
      // Unsigned values above INT64_MAX do not fit an integer and become doubles, rounded to the
      // nearest representable value.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value::number(static_cast<double>(u));
      return Value::integer(static_cast<std::int64_t>(u));
    }
    case T::number_float: return Value::number(*json.get_ptr<const J::number_float_t*>());
    case T::string: return Value::borrowed(*json.get_ptr<const J::string_t*>());
    case T::array: {
      check_depth(depth + 1);
      const auto& array = *json.get_ptr<const J::array_t*>();
      std::vector<Value> items;
      items.reserve(array.size());
      for (const auto& e : array) items.push_back(convert(e, depth + 1));
      return Value::list(std::move(items));
    }
    case T::object: {
      check_depth(depth + 1);
      const auto& object = *json.get_ptr<const J::object_t*>();
      std::vector<std::pair<Value, Value>> entries;
      entries.reserve(object.size());
      for (const auto& [k, e] : object) entries.emplace_back(Value::borrowed(k), convert(e, depth + 1));
      return Value::map(std::move(entries));
    }
  }
  // Reached only if type() returns a kind that none of the cases above lists.
  return Value::none();
}
}  // namespace

Value from_json(const nlohmann::ordered_json& json) { return convert(json, 0); }

bool truthy(const Value& v) noexcept {
  switch (v.kind()) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Bool:
    case Kind::Int: return v.as_int() != 0;
    case Kind::Float: return v.as_float() != 0.0;
    case Kind::String: return !v.as_string().empty();
    case Kind::List: return !v.as_list().items.empty();
    case Kind::Map: return !v.as_map().entries.empty();
    // Kinds not listed above always count as true.
    default: return true;
  }
}

}  // namespace tessil::jinja
