// The incremental end-of-JSON scanner against a re-parsing reference.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "filter/tool_calls/json_end_scanner.hpp"

namespace tessil::filter {
namespace {

// Container nesting of JSON text (outside strings).
std::size_t max_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escape = false;
  for (const char c : text) {
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool is_one_value(const std::string& text) {
  return nlohmann::json::accept(text) && max_depth(text) <= JsonEndScanner::kMaxDepth;
}

// The defining re-parse: bytes of `text` after which buffered + prefix is
// exactly one JSON value (tested after every character).
std::optional<std::size_t> reference_end(const std::string& buffered, const std::string& text) {
  std::string whole = buffered;
  for (std::size_t i = 0; i < text.size(); ++i) {
    whole += text[i];
    const bool boundary = i + 1 == text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80;
    if (boundary && is_one_value(whole)) return i + 1;
  }
  return std::nullopt;
}

std::optional<std::size_t> scanner_end(const std::string& buffered, const std::string& text) {
  JsonEndScanner s;
  if (s.feed(buffered)) return std::nullopt;  // not a valid buffer for this test
  return s.feed(text);
}

TEST(JsonEnd, Table) {
  struct Case {
    std::string buffered, text;
    std::optional<std::size_t> end;
  };
  const std::vector<Case> cases = {
      {"", R"({"a": 1} tail)", 8},
      {R"({"a": )", R"("}", "b": [1, {"c": null}]}, )", 27},
      {"", "  [1, 2]", 8},
      {"", "123", 1},  // a top-level number is complete at its first digit
      {"", "-", std::nullopt},
      {"", "-0.5e+3", 2},
      {"", R"("a\"b" x)", 6},
      {"", R"("a\u00e9\ud83d\ude00")", 21},
      {"", R"("\ud83d")", std::nullopt},  // unpaired surrogate escape
      {"", R"("\udc00")", std::nullopt},
      {"", "\"a\tb\"", std::nullopt},  // raw control character
      {"", R"({"a" 1})", std::nullopt},
      {"", "[01]", std::nullopt},
      {"", "[1.]", std::nullopt},
      {"", "[1e5, -0, 0.25E-2]", 18},
      {"", "[true, false, null]", 19},
      {"", "[tru]", std::nullopt},
      {"", "{\"a\": 1,}", std::nullopt},
      {"", "[1,]", std::nullopt},
      {"", "{\"\xC3\xA9\": \"\xE2\x82\xAC\"}", 13},
      {"", "\xC2\xA0{}", std::nullopt},  // no-break space is not JSON white space
      {"", "[1}", std::nullopt},
      {"", "{]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffered + "|" + c.text);
    EXPECT_EQ(scanner_end(c.buffered, c.text), c.end);
    EXPECT_EQ(reference_end(c.buffered, c.text), c.end);
  }
}

TEST(JsonEnd, NestingLimit) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(scanner_end("", ok), ok.size());
  EXPECT_EQ(scanner_end("", too_deep), std::nullopt);
  EXPECT_EQ(reference_end("", too_deep), std::nullopt);
}

TEST(JsonEnd, StateCarriesAcrossPieces) {
  const std::string text = R"({"k": ["x\\", {"y": "\"}"}], "n": -1.5e3} rest)";
  for (std::size_t size = 1; size <= 7; ++size) {
    JsonEndScanner s;
    std::optional<std::size_t> end;
    std::size_t fed = 0;
    while (!end && fed < text.size()) {
      const auto piece = text.substr(fed, size);
      if (const auto n = s.feed(piece)) end = fed + *n;
      fed += piece.size();
    }
    EXPECT_EQ(end, text.find(" rest")) << size;
  }
}

// Random near-JSON texts from a small alphabet, split at a random point:
// the scanner must agree with the re-parse everywhere.
TEST(JsonEnd, AgreesWithReparseOnRandomTexts) {
  static const std::vector<std::string> atoms = {"{", "}", "[", "]", ",", ":", " ", "\"", "a", "\\", "\\\"",
                                                 "\\u00e9", "\\ud83d", "\\ude00", "1", "0", "-", ".", "e",
                                                 "true", "nul", "null", "\"k\"", "\xC3\xA9", "\n"};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1), len(1, 14);
  int completed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = round % 3 == 0 ? "{\"a\": " : (round % 3 == 1 ? "[" : "");
    const std::size_t n = len(rng);
    for (std::size_t i = 0; i < n; ++i) text += atoms[pick(rng)];
    std::uniform_int_distribution<std::size_t> cut(0, text.size());
    std::size_t at = cut(rng);
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    const std::string buffered = text.substr(0, at), rest = text.substr(at);
    if (reference_end("", buffered)) continue;  // the buffer itself already completed
    const auto expected = reference_end(buffered, rest);
    completed += expected.has_value();
    ASSERT_EQ(scanner_end(buffered, rest), expected) << buffered << "|" << rest;
  }
  EXPECT_GT(completed, 100);  // the generator reaches completions, not only failures
}

}  // namespace
}  // namespace tessil::filter
