// The urlencode filter (internal).
#pragma once

#include "engines/jinja/runtime/builtins.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

// A string (or any value that cannot be iterated) percent-encoded for a URL
// path; a map or a sequence of pairs as a query string.
Value urlencode(Renderer& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
