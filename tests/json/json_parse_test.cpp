// The fast JSON reader must build exactly what nlohmann's ordered_json parser
// builds, and must decline (never accept) every text nlohmann refuses, so
// that the fallback to nlohmann reports the error.
#include "json/json_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tessil::json {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kDepth = 128;

std::optional<Json> nlohmann_parse(const std::string& text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Equal values with the same type at every node (nlohmann's own == says 1 ==
// 1u == 1.0), the same key order, and doubles equal bit for bit (-0.0 too).
::testing::AssertionResult identical(const Json& a, const Json& b, const std::string& path = "$") {
  if (a.type() != b.type())
    return ::testing::AssertionFailure() << path << ": type " << a.type_name() << " vs " << b.type_name();
  switch (a.type()) {
    case Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      if (std::memcmp(&x, &y, sizeof x) != 0)
        return ::testing::AssertionFailure() << path << ": " << x << " vs " << y;
      return ::testing::AssertionSuccess();
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return ::testing::AssertionFailure() << path << ": array sizes differ";
      for (std::size_t i = 0; i < a.size(); ++i) {
        auto r = identical(a[i], b[i], path + "[" + std::to_string(i) + "]");
        if (!r) return r;
      }
      return ::testing::AssertionSuccess();
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return ::testing::AssertionFailure() << path << ": object sizes differ";
      for (auto i = a.items().begin(), j = b.items().begin(); i != a.items().end(); ++i, ++j) {
        if (i.key() != j.key()) return ::testing::AssertionFailure() << path << ": key " << i.key() << " vs " << j.key();
        auto r = identical(i.value(), j.value(), path + "." + i.key());
        if (!r) return r;
      }
      return ::testing::AssertionSuccess();
    }
    default:
      if (a != b) return ::testing::AssertionFailure() << path << ": " << a.dump() << " vs " << b.dump();
      return ::testing::AssertionSuccess();
  }
}

enum Expect {
  kTake,     // valid, and the fast path must take it
  kDecline,  // the fast path must leave it to nlohmann
  kEither,   // whatever the fast path does, it must agree with nlohmann
};

// The contract on one text: whatever the fast reader returns, nlohmann
// returns too, identically (so an error always comes from nlohmann).
void check(const std::string& text, Expect expect, const std::string& label) {
  const auto fast = fast_parse(text, kDepth);
  const auto reference = nlohmann_parse(text);
  const std::string shown = label + ": " + text.substr(0, 200);
  if (expect == kTake) {
    ASSERT_TRUE(fast.has_value()) << "declined " << shown;
    ASSERT_TRUE(reference.has_value()) << shown;
  }
  if (expect == kDecline) {
    EXPECT_FALSE(fast.has_value()) << "taken " << shown;
  }
  if (fast) {
    ASSERT_TRUE(reference.has_value()) << "accepted what nlohmann refuses, " << shown;
    EXPECT_TRUE(identical(*fast, *reference)) << shown;
  }
}

// What the fast path must do with `text`, which nlohmann reads as
// `reference`: decline what nlohmann refuses, take what it accepts, except
// two things it leaves to nlohmann: a double read as zero may come from an
// underflowing literal, and nlohmann takes a NUL byte for the end of input.
bool has_zero_double(const Json& v) {
  if (v.is_number_float()) return v.get<double>() == 0.0;
  if (v.is_structured()) {
    for (const auto& child : v) {
      if (has_zero_double(child)) return true;
    }
  }
  return false;
}

Expect expect_for(const std::string& text, const std::optional<Json>& reference) {
  if (!reference) return kDecline;
  return has_zero_double(*reference) || text.find('\0') != std::string::npos ? kEither : kTake;
}

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += "0";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonFastParse, MatchesNlohmannOnEdgeCases) {
  struct Case {
    std::string text;
    Expect expect;
  };
  // Objects too large for the pairwise duplicate search, with and without
  // repeated keys.
  std::string wide = "{", wide_unique = "{";
  for (int i = 0; i < 40; ++i) {
    wide += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ", ";
    wide_unique += "\"k" + std::to_string(39 - i) + "\": " + std::to_string(i) + (i < 39 ? ", " : "}");
  }
  wide += "\"k3\": [\"last\"]}";

  const std::vector<Case> cases = {
      // Integers at the type edges, and where nlohmann turns them into doubles.
      {"0", kTake}, {"-0", kTake}, {"7", kTake}, {"-7", kTake},
      {"18446744073709551615", kTake}, {"18446744073709551616", kTake},
      {"99999999999999999999", kTake}, {"123456789012345678901234567890", kTake},
      {"9223372036854775807", kTake}, {"9223372036854775808", kTake},
      {"-9223372036854775808", kTake}, {"-9223372036854775809", kTake},
      {"-18446744073709551616", kTake}, {"9007199254740993", kTake},
      // Doubles: fractions, exponents, rounding ties, subnormals, extremes.
      {"1.5", kTake}, {"-0.0", kTake}, {"0e0", kTake}, {"1e2", kTake}, {"1E+2", kTake},
      {"1e-2", kTake}, {"-2.5E-3", kTake}, {"0.30000000000000004", kTake},
      {"9007199254740993.0", kTake}, {"2.2250738585072011e-308", kTake},
      {"4.9e-324", kTake}, {"1.7976931348623157e308", kTake},
      {"0.1000000000000000055511151231257827021181583404541015625", kTake},
      // Overflow is nlohmann's error; underflow to zero it accepts, but the
      // fast path leaves both to it.
      {"1e400", kDecline}, {"-1.8e308", kDecline}, {"1e-400", kDecline},
      // Malformed numbers.
      {"01", kDecline}, {"-", kDecline}, {"1.", kDecline}, {".5", kDecline}, {"+1", kDecline},
      {"1e", kDecline}, {"1e+", kDecline}, {"-a", kDecline}, {"NaN", kDecline},
      {"Infinity", kDecline}, {"-Infinity", kDecline}, {"0x10", kDecline}, {"1.5.", kDecline},
      {"- 1", kDecline},
      // Literals.
      {"true", kTake}, {"false", kTake}, {"null", kTake}, {"tru", kDecline}, {"nul", kDecline},
      {"True", kDecline}, {"nulll", kDecline}, {"falsey", kDecline},
      // Strings: escapes, surrogate pairs, raw UTF-8.
      {R"("")", kTake}, {R"("plain text")", kTake},
      {R"("\"\\\/\b\f\n\r\t")", kTake}, {R"("a\u0041\u00e9\u20AC\uFFFF")", kTake},
      {R"("\ud83d\ude00 \uD834\uDD1E")", kTake}, {R"("x\u0000y")", kTake},
      {"\"Z\xC3\xBCrich \xF0\x9F\x98\x80 \xE2\x82\xAC \xF4\x8F\xBF\xBF \x7F\"", kTake},
      // Bad escapes and lone or broken surrogates.
      {R"("\ud83d")", kDecline}, {R"("\ud83d\u0041")", kDecline}, {R"("\ude00")", kDecline},
      {R"("\ud83dx")", kDecline}, {R"("\ud83d\ud83d")", kDecline}, {R"("\x")", kDecline},
      {R"("\u12")", kDecline}, {R"("\u12g4")", kDecline}, {R"("\U0041")", kDecline},
      {R"("abc)", kDecline}, {R"("abc\")", kDecline}, {"\"a\\", kDecline},
      // Raw control characters inside strings.
      {"\"a\tb\"", kDecline}, {"\"a\nb\"", kDecline}, {std::string("\"a\0b\"", 5), kDecline},
      {"\"\x1F\"", kDecline},
      // Invalid UTF-8: stray continuation, overlong forms, surrogates, above
      // U+10FFFF, truncated sequences, bytes that never occur.
      {"\"\x80\"", kDecline}, {"\"\xC0\xAF\"", kDecline}, {"\"\xC1\xBF\"", kDecline},
      {"\"\xE0\x9F\x80\"", kDecline}, {"\"\xED\xA0\x80\"", kDecline}, {"\"\xF0\x8F\xBF\xBF\"", kDecline},
      {"\"\xF4\x90\x80\x80\"", kDecline}, {"\"\xE2\x82\"", kDecline}, {"\"\xE2\x82", kDecline},
      {"\"\xF5\x80\x80\x80\"", kDecline}, {"\"\xFF\"", kDecline},
      // Containers, with and without blanks; malformed ones.
      {"[]", kTake}, {"{}", kTake}, {"[ ]", kTake}, {"{ }", kTake}, {"[1,2,3]", kTake},
      {R"({"a":1,"b":[true,null,{}],"c":{"d":"e"}})", kTake},
      {" \t\n\r[ 1 ,\t2 ]\r\n ", kTake}, {"{ \"a\" :\n1 }", kTake},
      {"[1,]", kDecline}, {R"({"a":1,})", kDecline}, {R"({"a"})", kDecline}, {R"({"a":})", kDecline},
      {"{1:2}", kDecline}, {"[1 2]", kDecline}, {R"({"a":1 "b":2})", kDecline}, {"[", kDecline},
      {"{", kDecline}, {"]", kDecline}, {"}", kDecline}, {"[1", kDecline}, {R"({"a":1)", kDecline},
      {"{'a':1}", kDecline}, {"[,1]", kDecline},
      // Repeated keys: first position, last value; also in nested and wide objects.
      {R"({"a":1,"b":2,"a":3})", kTake}, {R"({"x":{"a":1,"a":{"b":2}},"x":[{"c":1,"c":2}]})", kTake},
      {wide, kTake}, {wide_unique, kTake},
      // Only space, tab, line feed and carriage return are blanks.
      {"\f1", kDecline}, {"1\v", kDecline}, {"\xC2\xA0" "1", kDecline},
      // Trailing garbage, empty input, a byte order mark.
      {"1 2", kDecline}, {"{}x", kDecline}, {"[] []", kDecline}, {R"("a"b)", kDecline},
      {"", kDecline}, {"   ", kDecline},
      // nlohmann skips a byte order mark and stops reading at a NUL byte;
      // both stay its business.
      {"\xEF\xBB\xBF{}", kDecline}, {std::string("1\0x", 3), kDecline},
      // Nesting at and over the limit.
      {nested(kDepth, "[", "]"), kTake}, {nested(kDepth, "{\"a\":", "}"), kTake},
      {nested(kDepth + 1, "[", "]"), kDecline}, {nested(kDepth + 1, "{\"a\":[", "]}"), kDecline},
      {nested(100000, "[", "]"), kDecline},
  };
  for (const auto& c : cases) check(c.text, c.expect, "case");
}

TEST(JsonFastParse, DepthLimitIsTheCallers) {
  EXPECT_TRUE(fast_parse(nested(3, "[", "]"), 3).has_value());
  EXPECT_FALSE(fast_parse(nested(4, "[", "]"), 3).has_value());
  EXPECT_TRUE(fast_parse("1", 0).has_value());
  EXPECT_FALSE(fast_parse("[]", 0).has_value());
  // However much the caller allows, recursion stays bounded.
  EXPECT_FALSE(fast_parse(nested(kFastParseDepthCap + 1, "[", "]"), SIZE_MAX).has_value());
  EXPECT_TRUE(fast_parse(nested(kFastParseDepthCap, "[", "]"), SIZE_MAX).has_value());
}

// Random values written the ways JSON gets written, then read back; then the
// same texts damaged at random places.
class RandomJson {
 public:
  explicit RandomJson(std::uint64_t seed) : rng_(seed) {}

  Json value(int depth) {
    switch (pick(depth < 5 ? 9 : 6)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return unsigned_number();
      case 3: return -static_cast<std::int64_t>(unsigned_number() >> 1) - static_cast<std::int64_t>(pick(2));
      case 4: return float_number();
      case 5: return text();
      case 6:
      case 7: {
        Json a = Json::array();
        for (std::size_t n = pick(6); n > 0; --n) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (std::size_t n = pick(6); n > 0; --n) o[text()] = value(depth + 1);
        return o;
      }
    }
  }

  // Random number text, not necessarily shortest: many digits, exponents.
  std::string number_text() {
    std::string s = pick(2) ? "-" : "";
    const std::size_t digits = 1 + pick(25);
    s += static_cast<char>('1' + pick(9));
    for (std::size_t i = 1; i < digits; ++i) s += static_cast<char>('0' + pick(10));
    if (pick(2)) {
      s += '.';
      for (std::size_t i = 0, n = 1 + pick(20); i < n; ++i) s += static_cast<char>('0' + pick(10));
    }
    if (pick(2)) {
      s += pick(2) ? "e" : "E";
      s += pick(2) ? "-" : "";
      s += std::to_string(pick(330));
    }
    return s;
  }

  std::string damage(std::string text) {
    static const std::string kBytes = [] {
      std::string bytes = "{}[],:\"\\ -+.eE019u\x01\x1F\x7F\x80\xC3\xED\xF4\xFF";
      bytes.push_back('\0');
      return bytes;
    }();
    for (std::size_t n = 1 + pick(3); n > 0 && !text.empty(); --n) {
      const std::size_t at = pick(text.size());
      const char b = kBytes[pick(kBytes.size())];
      switch (pick(4)) {
        case 0: text[at] = b; break;
        case 1: text.erase(at, 1); break;
        case 2: text.insert(at, 1, b); break;
        default: text.resize(at); break;
      }
    }
    return text;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::uint64_t unsigned_number() {
    switch (pick(4)) {
      case 0: return pick(100);
      case 1: return UINT64_MAX - pick(3);
      case 2: return (std::uint64_t{1} << 63) - 1 + pick(3);
      default: return rng_() >> pick(64);
    }
  }

  double float_number() {
    if (pick(2)) return static_cast<double>(static_cast<std::int64_t>(pick(2000)) - 1000) / 8.0;
    for (;;) {
      const std::uint64_t bits = rng_();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) return d;
    }
  }

  std::string text() {
    static const char* const kPieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1F", "\x7F",
                                          "\xC3\xBC", "\xE2\x82\xAC", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80",
                                          "\xF4\x8F\xBF\xBF", "key", "\xE4\xB8\xAD"};
    std::string s;
    for (std::size_t n = pick(8); n > 0; --n) s += kPieces[pick(std::size(kPieces))];
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(JsonFastParse, RandomValuesRoundTrip) {
  RandomJson gen(20240611);
  for (int i = 0; i < 1500; ++i) {
    const Json original = gen.value(0);
    const std::string label = "value " + std::to_string(i);
    for (const std::string& text : {original.dump(), original.dump(2), original.dump(-1, ' ', true)}) {
      check(text, kTake, label);
      // Damaged texts: declined exactly when nlohmann refuses them.
      for (int k = 0; k < 3; ++k) {
        const std::string damaged = gen.damage(text);
        check(damaged, expect_for(damaged, nlohmann_parse(damaged)), label + " damaged");
      }
    }
  }
  for (int i = 0; i < 3000; ++i) {
    const std::string text = gen.number_text();
    check(text, expect_for(text, nlohmann_parse(text)), "number");
  }
}

}  // namespace
}  // namespace tessil::json
