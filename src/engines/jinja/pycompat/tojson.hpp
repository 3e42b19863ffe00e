// The library's `tojson` filter (internal): compact JSON of a value, then
// one blank after each comma and colon outside strings (Python's default
// separators). Non-ASCII characters and the slash are written as they are.
#pragma once

#include <string>

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// Throws RenderError "cannot serialize to JSON" for values JSON cannot
// express (callables, namespaces, map keys that are none, lists or maps).
std::string to_json(const Value& v, int line);
// The same, appended to `out`.
void append_json(std::string& out, const Value& v, int line);

}  // namespace tessil::jinja
