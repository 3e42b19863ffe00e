// Python's character classes: what str.isalpha(), isdecimal(), isdigit(),
// isnumeric(), isspace(), isprintable() and isidentifier() ask of each
// character, exactly as the Python the tables were generated from
// (char_class_data.cpp, gen_char_class.py).
#pragma once

#include <cstdint>

namespace tessil::unicode {

enum CharClass : std::uint8_t {
  kAlpha = 1,
  kDecimal = 2,
  kDigit = 4,
  kNumeric = 8,
  kSpace = 16,
  kPrintable = 32,
  kIdStart = 64,  // XID_Start; "_" is not in it
  kIdContinue = 128,
};

// The classes of `c` (0 for values past the last code point).
std::uint8_t char_classes(char32_t c) noexcept;

// str.isalnum() of one character: alphabetic or numeric of any kind.
inline bool is_alnum(char32_t c) noexcept { return char_classes(c) & (kAlpha | kDecimal | kDigit | kNumeric); }

}  // namespace tessil::unicode
