// The urlencode filter (internal).
#pragma once

#include "engines/jinja/value/call_args.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class RenderScope;

// A string (or any value that cannot be iterated) percent-encoded for a URL
// path; a map or a sequence of pairs as a query string.
Value urlencode(RenderScope& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
