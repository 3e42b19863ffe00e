// Python's character classes, casefold() and swapcase() of every code point,
// checked against the live Python (data/check_char_classes.py) rather than a
// sample: the tables come from that Python, and must say what it says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "unicode/case_map.hpp"
#include "unicode/char_class.hpp"
#include "unicode/utf8.hpp"

namespace {

namespace unicode = tessil::unicode;

void write_hex(std::ofstream& out, const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  for (const unsigned char b : s) out << kDigits[b >> 4] << kDigits[b & 15];
}

TEST(CharClass, EveryCodePointAsPython) {
  char path[] = "/tmp/tessil_char_class_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    char buf[16];
    for (char32_t c = 0; c < 0x110000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string s;
      tessil::utf8::append_char(s, c);
      std::snprintf(buf, sizeof buf, "%X ", static_cast<unsigned>(c));
      out << buf << static_cast<unsigned>(unicode::char_classes(c)) << ' ';
      write_hex(out, unicode::casefold(s));
      out << ' ';
      write_hex(out, unicode::swapcase(s));
      out << ' ' << (unicode::is_title(s) ? 1 : 0) << '\n';
    }
  }
  const std::string cmd = "/usr/bin/python3 " + std::string(TESSIL_TEST_DATA) + "/check_char_classes.py " + path;
  const int status = std::system(cmd.c_str());
  std::remove(path);
  EXPECT_EQ(status, 0) << cmd;
}

// Past the last code point nothing is in any class.
TEST(CharClass, BeyondUnicode) {
  EXPECT_EQ(unicode::char_classes(0x110000), 0);
  EXPECT_EQ(unicode::char_classes(0xFFFFFFFF), 0);
}

// Text-level rules the per-character check does not reach: final sigma in
// swapcase, none in casefold; istitle over words.
TEST(CharClass, TextRules) {
  EXPECT_EQ(unicode::swapcase("a\u03a3 \u03a3\u03a3 \u00df"), "A\u03c2 \u03c3\u03c2 SS");
  EXPECT_EQ(unicode::casefold("\u0391\u03a3 Stra\u00dfe"), "\u03b1\u03c3 strasse");
  EXPECT_TRUE(unicode::is_title("Hello World 2X"));
  EXPECT_FALSE(unicode::is_title("Hello World 2x"));
  EXPECT_FALSE(unicode::is_title("Hello world"));
  EXPECT_FALSE(unicode::is_title("HEllo"));
  EXPECT_TRUE(unicode::is_title("\u01c5a B"));
  EXPECT_FALSE(unicode::is_title("123"));
}

}  // namespace
