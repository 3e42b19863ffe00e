// Python methods callable from templates (internal): those of str, of the
// dict, list and tuple methods the ones Jinja2's sandbox allows, and the loop
// object's cycle and changed.
#pragma once

#include <string_view>

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class Renderer;
struct CallArgs;

// Whether maps have a method of that name; attribute lookup on a map finds
// these before its keys. Must list the same names as the map methods in
// methods.cpp. Inline: asked on every attribute read of a map.
[[gnu::always_inline]] inline bool is_map_method(std::string_view name) {
  switch (name.size()) {
    case 3: return name == "get";
    case 4: return name == "keys" || name == "copy";
    case 5: return name == "items";
    case 6: return name == "values";
    case 8: return name == "fromkeys";
    default: return false;
  }
}

// Number of the method `name` of `self`, or -1.
int find_method(const Value& self, std::string_view name);
// A callable value for self.name.
Value bound_method(const Value& self, int method);
Value call_method(Renderer& r, const Value& self, int method, CallArgs& args, int line);

}  // namespace tessil::jinja
