// Python's str.format and str.format_map as Jinja2's sandbox runs them
// (string.Formatter with the sandbox's attribute and item look-ups): the
// replacement fields of the format string, their conversions and nested
// specs; each value is formatted by format_spec.hpp. Failures throw
// RenderError with Python's wording.
#pragma once

#include <string_view>

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

struct CallArgs;

// The sandbox's look-ups of a field's `.name` and `[key]`: the
// interpreter's, passed in (get_attr and get_item of vm/operators.hpp).
struct FieldLookups {
  Value (*attr)(const Value& obj, std::string_view name, int line);
  Value (*item)(const Value& obj, const Value& key, int line);
};

// format.format(*args, **kwargs), or with `map` format.format_map(mapping)
// (one positional argument, no keywords). A markup format escapes what it
// inserts and gives markup, as Markup.format does.
Value str_format(const Value& format, const CallArgs& args, bool map, const FieldLookups& lookups, int line);

}  // namespace tessil::jinja
