// Global functions beyond the core ones of builtins.hpp (internal): Jinja2's
// `joiner` and `cycler`, in every environment, and `strftime_now` where the
// environment offers it (environment.hpp).
#pragma once

#include <string_view>

#include "engines/jinja/environment.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// The global of that name, or undefined.
Value find_extra_global(std::string_view name, const Environment& environment);

}  // namespace tessil::jinja
