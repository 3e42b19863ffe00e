// Case mapping under both rules. The expected texts are what Python 3.11
// (str) and Ruby 3.1 (String) return; the engines' conformance tables check
// the same rules against the live references.
#include <gtest/gtest.h>

#include <string>

#include "unicode/case_map.hpp"

namespace {

using tessil::unicode::CaseRules;
namespace unicode = tessil::unicode;

struct Row {
  const char* text;
  const char* upper;
  const char* lower;
  const char* capitalize;
  const char* title;  // Python only
};

// clang-format off
const Row kPython[] = {
  {"Hello wORLD 123", "HELLO WORLD 123", "hello world 123", "Hello world 123", "Hello World 123"},
  {"", "", "", "", ""},
  // Special casing changes the length; titlecase digraphs.
  {"Stra\u00dfe \u01c6emal \ufb01ne", "STRASSE \u01c4EMAL FINE", "stra\u00dfe \u01c6emal \ufb01ne",
   "Stra\u00dfe \u01c6emal \ufb01ne", "Stra\u00dfe \u01c5emal Fine"},
  {"\u0130stanbul \u0131i", "\u0130STANBUL II", "i\u0307stanbul \u0131i", "\u0130stanbul \u0131i", "\u0130stanbul Ii"},
  {"\u00b5\u017f\u0149\u01f0\u0390\u1fb3", "\u039cS\u02bcNJ\u030c\u0399\u0308\u0301\u0391\u0399",
   "\u00b5\u017f\u0149\u01f0\u0390\u1fb3", "\u039c\u017f\u0149\u01f0\u0390\u1fb3", "\u039c\u017f\u0149\u01f0\u0390\u1fb3"},
  // Final sigma: after a cased letter, before none; an accent and an
  // apostrophe are skipped both ways.
  {"\u03a3\u0391\u03a3 \u0391\u03a3. \u0391\u03a3\u0301 \u0391'\u03a3 \u03a3 \u0391\u03a3\u0301\u0391",
   "\u03a3\u0391\u03a3 \u0391\u03a3. \u0391\u03a3\u0301 \u0391'\u03a3 \u03a3 \u0391\u03a3\u0301\u0391",
   "\u03c3\u03b1\u03c2 \u03b1\u03c2. \u03b1\u03c2\u0301 \u03b1'\u03c2 \u03c3 \u03b1\u03c3\u0301\u03b1",
   "\u03a3\u03b1\u03c2 \u03b1\u03c2. \u03b1\u03c2\u0301 \u03b1'\u03c2 \u03c3 \u03b1\u03c3\u0301\u03b1",
   // str.title(): an accent is not cased, so the letter after it starts anew.
   "\u03a3\u03b1\u03c2 \u0391\u03c2. \u0391\u03c2\u0301 \u0391'\u03a3 \u03a3 \u0391\u03c3\u0301\u0391"},
  // Unicode 14 (U+2C2F); Georgian Mtavruli has no title case of its own.
  {"\u2c2f\u1c90\u10d0", "\u2c2f\u1c90\u1c90", "\u2c5f\u10d0\u10d0", "\u2c2f\u10d0\u10d0", "\u2c2f\u10d0\u10d0"},
};

const Row kRuby[] = {
  {"Hello wORLD 123", "HELLO WORLD 123", "hello world 123", "Hello world 123", nullptr},
  {"Stra\u00dfe \u01c6emal \ufb01ne", "STRASSE \u01c4EMAL FINE", "stra\u00dfe \u01c6emal \ufb01ne",
   "Stra\u00dfe \u01c6emal \ufb01ne", nullptr},
  {"\u0130stanbul \u0131i", "\u0130STANBUL II", "i\u0307stanbul \u0131i", "\u0130stanbul \u0131i", nullptr},
  {"\u00dfa", "SSA", "\u00dfa", "Ssa", nullptr},
  // No final sigma.
  {"\u03a3\u0391\u03a3 \u0391\u03a3. \u0391'\u03a3", "\u03a3\u0391\u03a3 \u0391\u03a3. \u0391'\u03a3",
   "\u03c3\u03b1\u03c3 \u03b1\u03c3. \u03b1'\u03c3", "\u03a3\u03b1\u03c3 \u03b1\u03c3. \u03b1'\u03c3", nullptr},
  // Unicode 13: U+2C2F has no case yet.
  {"\u2c2f\u1c90\u10d0", "\u2c2f\u1c90\u1c90", "\u2c2f\u10d0\u10d0", "\u2c2f\u10d0\u10d0", nullptr},
  // Ruby capitalizes a Mtavruli capital to the small letter.
  {"\u1c90\u10d0", "\u1c90\u1c90", "\u10d0\u10d0", "\u10d0\u10d0", nullptr},
};
// clang-format on

void check(const Row& r, CaseRules rules) {
  SCOPED_TRACE(r.text);
  EXPECT_EQ(unicode::upper(r.text, rules), r.upper);
  EXPECT_EQ(unicode::lower(r.text, rules), r.lower);
  EXPECT_EQ(unicode::capitalize(r.text, rules), r.capitalize);
  if (r.title) {
    EXPECT_EQ(unicode::title(r.text, rules), r.title);
  }
}

TEST(CaseMap, PythonRules) {
  for (const Row& r : kPython) check(r, CaseRules::python);
}

TEST(CaseMap, RubyRules) {
  for (const Row& r : kRuby) check(r, CaseRules::ruby);
}

TEST(CaseMap, AppendsAfterWhatIsThere) {
  std::string out = "x:";
  unicode::append_upper(out, "a\u00df", CaseRules::python);
  unicode::append_lower(out, "|\u0391\u03a3", CaseRules::python);
  EXPECT_EQ(out, "x:ASS|\u03b1\u03c2");
}

TEST(CaseMap, InvalidBytesPassUnchanged) {
  const std::string text = "a\xff\xc3" "b\xe2\x82";
  EXPECT_EQ(unicode::upper(text, CaseRules::python), "A\xff\xc3" "B\xe2\x82");
  EXPECT_EQ(unicode::lower(text, CaseRules::ruby), text);
  EXPECT_EQ(unicode::title("\xff" "ab", CaseRules::python), "\xff" "Ab");
}

TEST(CaseMap, IsLowerAndIsUpper) {
  struct Case {
    const char* text;
    bool lower, upper;
  };
  // str.islower() / str.isupper() of Python 3.11.
  const Case cases[] = {
      {"abc", true, false},         {"ABC", false, true},         {"aB", false, false},
      {"", false, false},           {"123", false, false},        {"a1 ", true, false},
      {"\u01c5", false, false},     {"\u01c6", true, false},      {"\u01c4", false, true},
      {"\u00aa", true, false},      {"\u00aaB", false, false},    {"\ufb01", true, false},
      {"\u00df", true, false},      {"\u02b0a", true, false},     {"\u216b", false, true},
      {"\u24d0", true, false},      {"\u01c5a", false, false},    {"A\u0301", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode::is_lower(c.text, CaseRules::python), c.lower);
    EXPECT_EQ(unicode::is_upper(c.text, CaseRules::python), c.upper);
  }
}

TEST(CaseMap, AsciiLowerFoldsAsciiLettersOnly) {
  EXPECT_EQ(unicode::ascii_lower("AbZ@[\u00c9\u00df"), "abz@[\u00c9\u00df");
}

}  // namespace
