// The pprint filter (internal).
#pragma once

#include <string>

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class RenderScope;

// Appends Python's pprint.pformat(value) with its defaults (the pprint
// filter's text).
void append_pformat(RenderScope& r, std::string& out, const Value& input, int line);

}  // namespace tessil::jinja
