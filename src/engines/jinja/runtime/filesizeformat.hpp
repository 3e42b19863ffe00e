// The filesizeformat filter (internal).
#pragma once

#include "engines/jinja/runtime/builtins.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

// filesizeformat(binary=false): a number of bytes as "13 kB", "4.1 MiB".
Value filesizeformat(Renderer& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
