// Python's printf-style string formatting (`'%s: %d' % (a, b)`), as the
// `%` operator applies it to a string and the `format` filter to its input.
// Failures throw RenderError with Python's wording.
#pragma once

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

struct CallArgs;

// format % args. A tuple supplies the arguments; a dict, a list or an
// undefined value is a mapping (what `%(key)s` looks keys up in, itself the
// argument of a plain `%s`); anything else is the one argument. A markup
// format escapes what it inserts and gives markup, as Python's Markup does.
Value percent_format(const Value& format, const Value& args, int line);

// The `format` filter: str(input) % args, the positional arguments as a
// tuple or the keyword arguments as a dict (not both).
Value format_filter(const Value& input, const CallArgs& args, int line);

}  // namespace tessil::jinja
