// Python's str methods on string values, all but str.format (internal).
#pragma once

#include "engines/jinja/runtime/method_ids.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

class Renderer;
struct CallArgs;

Value call_str_method(Renderer& r, const Value& self, Method m, CallArgs& args, int line);

}  // namespace tessil::jinja
