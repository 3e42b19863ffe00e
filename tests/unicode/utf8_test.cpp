/*
 * Tests the UTF-8 helpers in tessil::utf8: lossy decoding, validation, detection of an unfinished
 * trailing character, stepping over characters and Unicode-aware trimming. The table tests pair an
 * input with its expected result and tag each failure with the case name.
 */
#include "unicode/utf8.hpp"

#include <gtest/gtest.h>

namespace tessil::utf8 {
namespace {

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Each maximal subpart, meaning the longest valid prefix of a sequence or else one byte, becomes
// one replacement. E2 82 cut by z is one R; C0 starts nothing, so C0 AF gives two; ED A0 80 fails
// at its second byte, so it gives three.
TEST(Utf8, DecodeLossyReplacesMaximalSubparts) {
  const std::string R(kReplacement);
  const LossyCase cases[] = {
      {"ascii", "abc", "abc"},
      {"valid multibyte", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"truncated 3-byte is one subpart", "a\xE2\x82z", "a" + R + "z"},
      {"truncated 4-byte at end", "a\xF0\x9F\x98", "a" + R},
      {"overlong lead", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"invalid lead byte", "\xFF" "a", R + "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.input), c.expected) << c.name;
    // Input counts as valid exactly when lossy decoding leaves it unchanged, so each expected
    // string also serves as the validity answer.
    EXPECT_EQ(is_valid(c.input), c.input == c.expected) << c.name;
  }
}

// Only a start that more bytes can complete is counted: a prefix that is
// invalid already (overlong, surrogate, above U+10FFFF, a byte that leads
// nothing) or a complete character is not.
TEST(Utf8, IncompleteTailCountsOnlyCompletableStarts) {
  // In "\xE2\x82\xAC\xF0\x9F" the euro sign is complete and F0 9F can still be finished, so the
  // tail is 2. "\xE0\x80" gives 0 because after E0 the next byte must be A0 or above.
  const struct {
    const char* name;
    std::string text;
    std::size_t tail;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "ab", 0},
      {"2-byte start", "a\xC3", 1},
      {"3-byte start, one byte", "a\xE2", 1},
      {"3-byte start, two bytes", "a\xE2\x82", 2},
      {"4-byte start, three bytes", "\xF0\x9F\x98", 3},
      {"complete 2-byte", "\xC3\xA9", 0},
      {"complete 4-byte", "\xF0\x9F\x98\x80", 0},
      {"start after a complete character", "\xE2\x82\xAC\xF0\x9F", 2},
      {"stray continuations", "\x80\x80\x80", 0},
      {"lead that leads nothing", "a\xC0", 0},
      {"byte never in UTF-8", "a\xF8", 0},
      {"lead above U+10FFFF", "a\xF5", 0},
      {"overlong 3-byte start", "\xE0\x80", 0},
      {"surrogate start", "\xED\xA0", 0},
      {"overlong 4-byte start", "\xF0\x8F", 0},
      {"above U+10FFFF start", "\xF4\x90", 0},
      {"lowest 3-byte start", "\xE0\xA0", 2},
      {"highest 4-byte start", "\xF4\x8F\xBF", 3},
      {"start cut by ASCII", "\xE2\x82z", 0},
      {"a start after a start cut short", "\xE2\x82\xC3", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(incomplete_tail_length(c.text), c.tail) << c.name;
}

// The bytes are laid out as a at 0, é at 1–2, the emoji at 3–6 and z at 7. Offset 5 lies inside
// the emoji, so the floor is 3.
TEST(Utf8, CountsAndBoundaries) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  EXPECT_EQ(count_chars(s), 4u);
  EXPECT_TRUE(is_char_boundary(s, 1));
  EXPECT_FALSE(is_char_boundary(s, 2));
  EXPECT_TRUE(is_char_boundary(s, 3));
  EXPECT_EQ(floor_char_boundary(s, 5), 3u);
  std::size_t off = 3;
  EXPECT_EQ(next_char(s, off), U'\U0001F600');
  EXPECT_EQ(off, 7u);
  std::size_t end = 7;
  EXPECT_EQ(prev_char(s, end), U'\U0001F600');
  EXPECT_EQ(end, 3u);
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  // U+00A0, U+2003, U+3000 and U+0085 are White_Space; U+200B is not.
  EXPECT_EQ(trim("\xC2\xA0 \t\nx y\xE2\x80\x83\xE3\x80\x80\xC2\x85"), "x y");
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_start("  "), "");
  EXPECT_EQ(trim_end("a \r\n"), "a");
  // append_char adds to the end of the string, so the two calls give é's two bytes followed by the
  // emoji's four.
  std::string encoded;
  append_char(encoded, U'\u00E9');
  append_char(encoded, U'\U0001F600');
  EXPECT_EQ(encoded, "\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tessil::utf8
