// Python's str methods on string values, all but str.format (internal).
#pragma once

#include "engines/jinja/pycompat/method_ids.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class RenderScope;
struct CallArgs;

Value call_str_method(RenderScope& r, const Value& self, Method m, CallArgs& args, int line);

}  // namespace tessil::jinja
