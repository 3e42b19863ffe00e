// Top-level template variables built directly as engine values.
//
// A host that assembles a large context (a whole conversation, say) would
// otherwise build it as JSON, have the renderer convert that JSON into values
// and then free it again: three passes and an allocation per node. Bindings
// let it build the values in one pass instead, into storage that lives as
// long as the bindings and is freed in bulk. Values made here refer to that
// storage without counting, so the bindings must outlive every render that
// uses them, and they hold no counted storage of their own: a render may copy
// them freely.
//
// Lists and maps are built in place (new_list / new_map return the object to
// fill) and may still be changed after other values are made; their nesting
// depth is worked out when a finished value is bound with set(). A host that
// has a container's elements at hand makes it complete in one step instead
// (list_of / map_of).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/jinja/internal/small_vector.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class Bindings {
 public:
  // Written out (not defaulted) so that make_unique's value-initialisation
  // leaves the first block unzeroed: every other member has its initialiser.
  Bindings() {}  // NOLINT(modernize-use-equals-default)
  ~Bindings();
  Bindings(const Bindings&) = delete;
  Bindings& operator=(const Bindings&) = delete;

  // Text the bindings keep (moved in: no copy of the characters).
  Value text(std::string text);
  // Text that outlives the bindings (a literal, the caller's data).
  static Value literal(std::string_view text) { return Value::borrowed(text); }
  // A JSON value converted into the bindings; its strings are borrowed, so
  // `json` must outlive the bindings. Nesting deeper than the engine allows
  // makes the render fail with the engine's error (see error()).
  Value json(const nlohmann::ordered_json& json);
  // The same for a JSON value the bindings keep.
  Value json(nlohmann::ordered_json&& json);

  // An empty list or map to fill; value_of gives the value naming it. What
  // goes into them must be made here too (nothing counted): their
  // destructors are never run, as they would have nothing to release.
  ListObj& new_list(std::size_t capacity);
  MapObj& new_map(std::size_t capacity);
  static Value value_of(ListObj& list) { return Value::arena_object(Kind::List, &list); }
  static Value value_of(MapObj& map) { return Value::arena_object(Kind::Map, &map); }

  // A complete list (or map) of `count` elements, element i made by
  // make(i), with everything under it complete too: nothing is added to
  // them afterwards. The object and its elements take one piece of the
  // arena, and the elements are built in place and measured for depth in
  // the same pass (while they are in cache) instead of by set(). The
  // makers must not throw; a map's entry i is (key(i), value(i)).
  template <class Make>
  ListObj& list_of(std::size_t count, Make&& make);
  template <class MakeKey, class MakeValue>
  MapObj& map_of(std::size_t count, MakeKey&& key, MakeValue&& value);
  // Binds the top-level variable `name` (which must outlive the bindings) to
  // `value`, which is complete from now on. A later binding of the same
  // name replaces the earlier one.
  void set(std::string_view name, Value value);

  std::span<const std::pair<std::string_view, Value>> variables() const noexcept {
    return {vars_.data(), vars_.size()};
  }
  // Set when a value could not be converted; the render then fails with it.
  const std::optional<std::string>& error() const noexcept { return error_; }

 private:
  // Works out the depth of the lists and maps built here under `value`.
  std::uint32_t settle(const Value& value);
  // Records the depth of a list or map whose deepest item is `deepest`
  // levels deep (and indexes a large map); returns the depth.
  std::uint32_t settled(ListObj& list, std::uint32_t deepest);
  std::uint32_t settled(MapObj& map, std::uint32_t deepest);
  void check_depth(std::uint32_t depth);
  // The depth of a complete container's element: 0 for a scalar; none can be
  // given for a list or map not yet settled (UINT32_MAX).
  static std::uint32_t sealed_depth(const Value& v) noexcept {
    if (v.is(Kind::List)) return v.as_list().depth == 0 ? UINT32_MAX : v.as_list().depth;
    if (v.is(Kind::Map)) return v.as_map().depth == 0 ? UINT32_MAX : v.as_map().depth;
    return 0;
  }
  // An object followed by room for `count` elements, in one piece.
  template <class Obj, class T>
  std::pair<Obj*, T*> object_with_room(std::size_t count) {
    static_assert(sizeof(Obj) % alignof(T) == 0 && alignof(Obj) >= alignof(T));
    void* memory = arena_.allocate(sizeof(Obj) + sizeof(T) * count, alignof(Obj));
    Obj* object = new (memory) Obj{};
    object->depth = 0;
    return {object, reinterpret_cast<T*>(object + 1)};
  }

  // The arena's first block, inside the bindings: the usual context fits in
  // it, so building one allocates the bindings and nothing else. Declared
  // before the arena, which starts in it.
  alignas(std::max_align_t) char first_block_[8192];
  Arena arena_{first_block_, sizeof first_block_, sizeof first_block_};
  // Lists that allocate nothing until used (most bindings keep no text).
  std::forward_list<std::string> texts_;
  std::forward_list<nlohmann::ordered_json> kept_;
  // A context has a handful of variables: kept inline.
  SmallVector<std::pair<std::string_view, Value>, 8> vars_;
  std::optional<std::string> error_;
  // Maps that settle() gave an index: the one thing here owned outside the
  // arena, freed by the destructor.
  std::vector<MapObj*> indexed_;
};

// An element not yet settled leaves the container to set().
template <class Make>
ListObj& Bindings::list_of(std::size_t count, Make&& make) {
  auto [list, items] = object_with_room<ListObj, Value>(count);
  std::uint32_t deepest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Value& item = *new (items + i) Value(make(i));
    deepest = std::max(deepest, sealed_depth(item));
  }
  list->items.adopt_arena_items(arena_, items, count);
  // The usual case, a list well under the depth limit, is settled here.
  if (deepest < kMaxValueDepth)
    list->depth = deepest + 1;
  else if (deepest != UINT32_MAX)
    settled(*list, deepest);
  return *list;
}

template <class MakeKey, class MakeValue>
MapObj& Bindings::map_of(std::size_t count, MakeKey&& key, MakeValue&& value) {
  using Entry = std::pair<Value, Value>;
  auto [map, entries] = object_with_room<MapObj, Entry>(count);
  std::uint32_t deepest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Each value is made where it lives: a pair built from two values would
    // move both, and a move of a value costs a check of its counted part.
    Entry& entry = *new (entries + i) Entry(std::piecewise_construct, std::tuple<>(), std::tuple<>());
    entry.first.~Value();
    ::new (static_cast<void*>(&entry.first)) Value(key(i));
    entry.second.~Value();
    ::new (static_cast<void*>(&entry.second)) Value(value(i));
    deepest = std::max(deepest, sealed_depth(entry.second));
  }
  map->entries.adopt_arena_items(arena_, entries, count);
  // The usual case, a small map well under the depth limit, is settled here
  // (a large one needs its index).
  if (deepest < kMaxValueDepth && count <= MapObj::kLinearEntries)
    map->depth = deepest + 1;
  else if (deepest != UINT32_MAX)
    settled(*map, deepest);
  return *map;
}

}  // namespace tessil::jinja
