// Python's format(value, spec) for the engine's values: the format-spec
// mini-language of str, int (and bool) and float, and object.__format__
// for everything else. Failures throw RenderError with Python's wording.
#pragma once

#include <string>
#include <string_view>

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// Appends format(v, spec) to `out`. Widths and precisions count
// characters; a result that would pass the output limit fails before it
// is written.
void append_formatted(std::string& out, const Value& v, std::string_view spec, int line);

// The digits of `magnitude` (not negative) in `base` (2 to 16), as Python
// writes them; upper-case letters when `upper`.
std::string int_digits(Int128 magnitude, unsigned base, bool upper);

}  // namespace tessil::jinja
