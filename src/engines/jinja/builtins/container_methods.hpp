// Python's methods of dict, list and tuple values that a sandboxed Jinja2
// lets templates call (internal). The mutating ones are refused there, and
// do not exist here.
#pragma once

#include "engines/jinja/pycompat/method_ids.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class Renderer;
struct CallArgs;

Value call_map_method(Renderer& r, const Value& self, Method m, CallArgs& args, int line);
Value call_list_method(Renderer& r, const Value& self, Method m, CallArgs& args, int line);

}  // namespace tessil::jinja
