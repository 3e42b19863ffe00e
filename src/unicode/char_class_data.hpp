// The character-class tables (generated into char_class_data.cpp by
// gen_char_class.py). Only char_class.cpp and case_map.cpp read them;
// everything else goes through char_class.hpp and case_map.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessil::unicode::char_class_data {

// Each entry is (first code point << 8) | classes; the classes hold up to
// the next entry's code point. Sorted, the first one starts at 0.
extern const std::uint32_t kRuns[];
extern const std::size_t kRunCount;

// str.casefold() of the code points where it is not str.lower(), as UTF-8;
// sorted by code point.
struct Fold {
  char32_t code_point;
  std::string_view folded;
};
extern const Fold kFold[];
extern const std::size_t kFoldCount;

}  // namespace tessil::unicode::char_class_data
