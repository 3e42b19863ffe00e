// char_classes: one search in the generated runs of Python's character classes (char_class_data.cpp).
#include "unicode/char_class.hpp"

#include <algorithm>

#include "unicode/char_class_data.hpp"

namespace tessil::unicode {

std::uint8_t char_classes(char32_t c) noexcept {
  using namespace char_class_data;
  if (c >= 0x110000) return 0;
  // The last run starting at or before c.
  const std::uint32_t key = static_cast<std::uint32_t>(c) << 8 | 0xFF;
  const std::uint32_t* run = std::upper_bound(kRuns, kRuns + kRunCount, key) - 1;
  return static_cast<std::uint8_t>(*run & 0xFF);
}

}  // namespace tessil::unicode
