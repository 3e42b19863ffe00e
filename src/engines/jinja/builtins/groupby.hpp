// The groupby filter (internal).
#pragma once

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// groupby(attribute, default=none, case_sensitive=false): the items sorted
// by the attribute and grouped by it, as a list of Value::group tuples.
Value groupby(Renderer& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
