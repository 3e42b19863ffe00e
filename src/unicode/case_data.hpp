// The case-mapping tables (generated into case_data.cpp by gen_case_data.py).
// Only case_map.cpp reads them; everything else goes through case_map.hpp.
//
// A code point finds its record in two steps: kBlockOf[cp >> 7] names its
// block of 128 record numbers under Python rules (kRubyBlock[that number]
// under Ruby rules), and kRecordOf[block][cp & 127] is the record.
// A mapping field holds the difference to the code point it maps, or, when
// its *_SPECIAL flag is set, the index of a longer result in kSpecial.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessil::unicode::case_data {

inline constexpr unsigned kBlockShift = 7;
inline constexpr char32_t kCodePoints = 0x110000;

enum Flag : std::uint8_t {
  kCased = 1,
  kCaseIgnorable = 2,
  kLowercase = 4,
  kUppercase = 8,
  kTitlecase = 16,
  kUpperSpecial = 32,
  kLowerSpecial = 64,
  kTitleSpecial = 128,
};

struct Record {
  std::int32_t upper;
  std::int32_t lower;
  std::int32_t title;
  std::uint8_t flags;
};

extern const std::uint8_t kBlockOf[kCodePoints >> kBlockShift];
extern const std::uint8_t* const kRubyBlock;
extern const std::uint16_t kRecordOf[][1u << kBlockShift];
extern const Record kRecords[];
extern const std::string_view kSpecial[];

}  // namespace tessil::unicode::case_data
