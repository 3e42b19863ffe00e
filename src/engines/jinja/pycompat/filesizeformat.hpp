// The filesizeformat filter (internal).
#pragma once

#include "engines/jinja/value/call_args.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class RenderScope;

// filesizeformat(binary=false): a number of bytes as "13 kB", "4.1 MiB".
Value filesizeformat(RenderScope& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
