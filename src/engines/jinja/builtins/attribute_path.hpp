// Jinja2's attribute getter of the filters that take an `attribute`
// argument (map, sort, groupby, ...) (internal).
#pragma once

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// "a.b.0" looks up a, then b, then index 0; an integer path is one index.
Value get_path(const Value& item, const Value& path, int line);
// The same where a part found missing reads as `fallback` before the next
// part is looked up in it, as Jinja2 applies a default.
Value get_path(const Value& item, const Value& path, int line, const Value& fallback);

}  // namespace tessil::jinja
