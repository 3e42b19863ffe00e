// Conversion of the C TessilJinjaLimits into the library's JinjaLimits.
#pragma once

#include "tessil/jinja_limits.hpp"
#include "tessil/tessil.h"

namespace tessil::ffi {

// NULL and every field left 0 keep the defaults (a zero-initialised
// structure is "no change"; a limit of 0 would fail every render anyway).
JinjaLimits convert_jinja_limits(const TessilJinjaLimits* from) noexcept;

}  // namespace tessil::ffi
