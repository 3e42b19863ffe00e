// Building and freeing the JSON values of a prepared request cheaply.
#pragma once

#include <cstddef>

#include "tessil/chat.hpp"

namespace tessil::json {

// An object with room for `n` keys: growing an ordered object copies its
// entries, values included.
inline Json object_with_capacity(std::size_t n) {
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(n);
  return o;
}

inline Json array_with_capacity(std::size_t n) {
  Json a = Json::array();
  a.get_ref<Json::array_t&>().reserve(n);
  return a;
}

// Empties `value`, freeing everything it holds. The JSON destructor moves
// every node of a tree onto a heap-allocated stack before freeing it, so that
// deep nesting cannot exhaust the call stack; emptying the containers bottom-up
// frees the same nodes with far less work. Only `depth_left` levels are
// walked that way: whatever lies deeper is left to the destructor.
inline void release_json(Json& value, int depth_left = 32) {
  if (value.is_array()) {
    auto& elements = value.get_ref<Json::array_t&>();
    if (depth_left > 0)
      for (Json& element : elements)
        if (element.is_structured()) release_json(element, depth_left - 1);
    elements.clear();
  } else if (value.is_object()) {
    auto& entries = value.get_ref<Json::object_t&>();
    if (depth_left > 0)
      for (auto& entry : entries)
        if (entry.second.is_structured()) release_json(entry.second, depth_left - 1);
    entries.clear();
  }
}

}  // namespace tessil::json
