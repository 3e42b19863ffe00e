// Numbers of the built-in filters and tests by name (internal). The parser
// turns a name into its number once, when it reads a template; the
// interpreter applies the number (builtins.hpp).
#pragma once

#include <cstdint>
#include <string_view>

namespace tessil::jinja {

// Number of a filter / test by name, or -1 when there is none.
int find_filter(std::string_view name);
int find_test(std::string_view name);

// Number of the `replace` filter, which the interpreter short-cuts when it
// finds nothing to replace (the usual case of escaping chains).
inline constexpr int kReplaceFilter = 23;
// Number of the `items` filter, whose pairs `for k, v in m | items` takes
// straight from the map.
inline constexpr int kItemsFilter = 12;
// Numbers of the filters that a print statement applying them without
// arguments writes straight onto the output (Renderer::print_filter).
inline constexpr int kStringFilter = 30;
inline constexpr int kTojsonFilter = 33;
inline constexpr int kTrimFilter = 34;
// The number the parser gives a filter or test name it does not know but
// must accept, as Jinja2 looks it up only when its expression runs (see
// the parser): running it fails.
inline constexpr std::uint16_t kUnknownFilter = 0xFFFF;
inline constexpr std::uint16_t kUnknownTest = 0xFFFF;

}  // namespace tessil::jinja
