#include "json/json_text.hpp"
#include "json/json_sink.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessil::json {
namespace {

TEST(JsonText, AddJsonSpacingOnlyOutsideStrings) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"a":1,"b":[1,2]})", R"({"a": 1, "b": [1, 2]})"},
      {R"(["x, y:z"])", R"(["x, y:z"])"},
      {R"(["a\"b,c",1])", R"(["a\"b,c", 1])"},
      {R"(["a\\",1])", R"(["a\\", 1])"},  // doubled backslash does not escape the quote
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(add_json_spacing(c.in), c.out) << c.in;
}

TEST(JsonText, StringEscapingIsMinimal) {
  EXPECT_EQ(json_escape_inner("a\"b\\c/\xC3\xA9\n\t\x01\x7F"), "a\\\"b\\\\c/\xC3\xA9\\n\\t\\u0001\x7F");
  EXPECT_EQ(json_escape_inner(""), "");
}

// Every ASCII byte is escaped as nlohmann escapes it (short forms for
// \b \t \n \f \r, \u00xx in lower case for the other control characters).
TEST(JsonText, EscapesAsciiLikeNlohmann) {
  for (int b = 0; b < 0x80; ++b) {
    const std::string text = std::string("<") + static_cast<char>(b) + ">";
    std::string ours;
    append_json_string(ours, text);
    EXPECT_EQ(ours, nlohmann::json(text).dump()) << "byte " << b;
  }
}

// Runs are scanned eight bytes at a time: a byte that needs escaping (or,
// for non-ASCII, must be kept whole) is found at every offset of a word.
TEST(JsonText, EscapesAtEveryOffsetLikeNlohmann) {
  const char* const specials[] = {"\"", "\\", "\x01", "\x1F", "\n", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (const char* special : specials)
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + special + std::string(20 - at, 'z');
      std::string ours;
      append_json_string(ours, text);
      EXPECT_EQ(ours, nlohmann::json(text).dump()) << "offset " << at;
    }
}

// Texts of every length up to past two 16-byte blocks, with the byte that
// needs escaping (or must be kept whole) at every position: the blocks, the
// words and the short tail are copied by different paths.
TEST(JsonText, EscapesInTextsOfEveryLengthLikeNlohmann) {
  const char* const specials[] = {"\"", "\\", "\x01", "\x1F", "\n", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (const char* special : specials)
    for (std::size_t n = 0; n <= 40; ++n)
      for (std::size_t at = 0; at <= n; ++at) {
        const std::string text = std::string(at, 'a') + special + std::string(n - at, 'z');
        std::string ours;
        append_json_string(ours, text);
        ASSERT_EQ(ours, nlohmann::json(text).dump()) << "length " << n << ", offset " << at;
        const std::string plain(n, 'q');
        ours.clear();
        append_json_string(ours, plain);
        ASSERT_EQ(ours, nlohmann::json(plain).dump()) << "length " << n;
      }
}

// Pieces gathered in the sink's buffer come out whole and in order when
// they cross its end, small and large alike.
TEST(JsonText, SinkKeepsOrderAcrossItsBuffer) {
  std::string ours = "<";
  std::string expected = "<";
  JsonSink sink(ours);
  for (std::size_t i = 0; i < 400; ++i) {
    const std::string text = std::string(i % 37, 'x') + (i % 3 == 0 ? "\"\n" : "") + std::string(i % 11 * 90, 'y');
    sink.string(text);
    sink.put(i % 2 == 0 ? ", " : ":");
    sink.python_float(i + 0.5);
    expected += nlohmann::json(text).dump() + (i % 2 == 0 ? ", " : ":") + std::to_string(i) + ".5";
  }
  sink.flush();
  EXPECT_EQ(ours, expected);
}

TEST(JsonText, PythonFloats) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{2.0, "2.0"}, {0.1, "0.1"},     {-1.5, "-1.5"},   {1e16, "1e+16"},  {1.5e-5, "1.5e-05"},
               {1e-4, "0.0001"}, {123456.789, "123456.789"}, {1e15, "1000000000000000.0"}, {0.0, "0.0"},
               {-0.0, "-0.0"}, {1e300, "1e+300"}, {-2.5e-300, "-2.5e-300"}, {5e-324, "5e-324"},
               {1.7976931348623157e308, "1.7976931348623157e+308"}, {1e100, "1e+100"}, {9999999999999998.0, "9999999999999998.0"},
               {0.1 + 0.2, "0.30000000000000004"}, {1.2345e-7, "1.2345e-07"}, {123456789012345680.0, "1.2345678901234568e+17"},
               // Short decimals and the edges of the quick path: below 1e-4
               // repr uses the exponent form, and values needing more digits
               // than 2^48 holds take the general one.
               {0.5, "0.5"}, {-2.25, "-2.25"}, {2.675, "2.675"}, {1.1, "1.1"}, {123.456, "123.456"},
               {0.001, "0.001"}, {-0.07, "-0.07"}, {1.0 / 3, "0.3333333333333333"}, {0.1 + 0.7, "0.7999999999999999"},
               {0x1.a36e2eb1c432cp-14, "9.999999999999999e-05"}, {28147497671065.5, "28147497671065.5"},
               {1000000000000000.5, "1000000000000000.5"}, {4503599627370497.0, "4503599627370497.0"}};
  for (const auto& c : cases) {
    std::string out;
    append_python_float(out, c.v);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonText, DumpPythonStyleKeepsOrder) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["b"] = 1;
  v["a"] = {true, nullptr, 2.0, "x, y"};
  EXPECT_EQ(dump_python_style(v), R"({"b": 1, "a": [true, null, 2.0, "x, y"]})");
}

}  // namespace
}  // namespace tessil::json
