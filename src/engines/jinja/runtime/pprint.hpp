// The pprint filter (internal).
#pragma once

#include "engines/jinja/runtime/builtins.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

class Renderer;

// pprint(): Python's pprint.pformat(value) with its defaults.
Value pprint(Renderer& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
