// Python methods of strings and maps callable from templates (internal).
//
// Jinja2 exposes Python's own methods; we provide the ones chat templates
// use: str.split, rsplit, strip, lstrip, rstrip, startswith, endswith, upper,
// lower, title, capitalize, replace, find, rfind, count, join, format,
// format_map, isdigit, isalpha, isspace...; dict.items, keys, values, get; and the loop
// object's cycle and changed.
#pragma once

#include <string_view>

#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

class Renderer;
struct CallArgs;

// Whether maps have a method of that name; attribute lookup on a map finds
// these before its keys. Must list the same names as the map methods in
// methods.cpp. Inline: asked on every attribute read of a map.
[[gnu::always_inline]] inline bool is_map_method(std::string_view name) {
  switch (name.size()) {
    case 3: return name == "get";
    case 4: return name == "keys";
    case 5: return name == "items";
    case 6: return name == "values";
    default: return false;
  }
}

// Number of the method `name` of `self`, or -1.
int find_method(const Value& self, std::string_view name);
// A callable value for self.name.
Value bound_method(const Value& self, int method);
Value call_method(Renderer& r, const Value& self, int method, CallArgs& args, int line);

}  // namespace tessil::jinja
