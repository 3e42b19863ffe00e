#include "unicode/utf8.hpp"

#include <gtest/gtest.h>

namespace tessil::utf8 {
namespace {

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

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
    EXPECT_EQ(is_valid(c.input), c.input == c.expected) << c.name;
  }
}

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
  std::string encoded;
  append_char(encoded, U'\u00E9');
  append_char(encoded, U'\U0001F600');
  EXPECT_EQ(encoded, "\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tessil::utf8
