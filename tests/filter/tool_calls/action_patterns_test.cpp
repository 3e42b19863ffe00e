// The fixed key and tag patterns: same texts, same positions as the
// regular expressions they stand for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "filter/tool_calls/tool_patterns.hpp"

namespace tessil::filter::patterns {
namespace {

using Finder = std::optional<Match> (*)(std::string_view);

// span is the expected half-open [start, end) of the match, or nullopt when nothing matches. group
// is the expected captured text, empty for patterns without a capture.
struct Case {
  const char* pattern;
  Finder find;
  std::string text;
  std::optional<std::pair<std::size_t, std::size_t>> span;
  std::string group = {};
};

// Key matches run from the key's opening quote through the value's opening quote: 2 to 19 in the
// first case. A no-break space (2 bytes) and an ideographic space (3 bytes) count as white space,
// so the third case ends at 15 + 5 + 1 = 21. A non-string value is skipped, so the fifth case
// matches the later key at 19. Call and value opens begin at any leading white space. The value
// close starts at the newline before the tag, while the leaf close starts at the tag itself.
TEST(ToolPatterns, LeftmostMatches) {
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80";
  const std::vector<Case> cases = {
      {"id", find_tool_call_id_key, R"(x "tool_call_id": "0")", std::pair{2, 19}},
      {"id", find_tool_call_id_key, R"("tool_call":"0")", std::pair{0, 13}},
      {"id", find_tool_call_id_key, "\"tool_call_id\":" + nbsp + ideo + "\"", std::pair{0, 21}},
      {"id", find_tool_call_id_key, R"("tool_call_idx": "0")", std::nullopt},
      {"id", find_tool_call_id_key, R"("tool_call_id": 0, "tool_call": "1")", std::pair{19, 33}},
      {"id", find_tool_call_id_key, R"("tool_call_id":  )", std::nullopt},
      {"name", find_tool_name_key, "\"tool_name\":\n\t\"", std::pair{0, 15}},
      {"name", find_tool_name_key, R"("tool_name" : "x")", std::nullopt},
      {"params", find_parameters_object, R"(, "parameters": { "q")", std::pair{2, 19}},
      {"params", find_parameters_object, R"("parameters": {})", std::nullopt},
      {"params", find_parameters_object, R"("parameters": 1, "parameters": {"a")", std::pair{17, 33}},
      {"raw", find_raw_parameters, R"("parameters":   {)", std::pair{0, 16}},
      {"raw", find_raw_parameters, R"("parameters": 1, "parameters": {"a")", std::pair{0, 14}},
      {"colon", find_param_colon, "a  :  b", std::pair{1, 6}},
      {"colon", find_param_colon, "x:" + nbsp, std::pair{1, 4}},
      {"colon", find_param_colon, "abc", std::nullopt},
      {"call open", find_call_open, " \n<vorl:tool_call id=\"0\">", std::pair{0, 25}, "id=\"0\""},
      {"call open", find_call_open, "< vorl:tool_call\n\tname=\"a\" >x", std::pair{0, 28}, "name=\"a\" "},
      {"call open", find_call_open, "<vorl:tool_call>", std::nullopt},
      {"call open", find_call_open, "<vorl:tool_calls x>", std::nullopt},
      {"call open", find_call_open, "<vorl:tool_call id=\"0\"", std::nullopt},
      {"call open", find_call_open, "<a> <vorl:tool_call <b>", std::pair{3, 23}, "<b"},
      {"call close", find_call_close, "x  </ vorl:tool_call >", std::pair{1, 22}},
      {"call close", find_call_close, "</vorl:tool_calls>", std::nullopt},
      {"value open", find_value_open, "<vorl:value>", std::nullopt},
      {"value open", find_value_open, ideo + "<vorl:value type=\"raw\">", std::pair{0, 26}, "type=\"raw\""},
      {"value close", find_value_close, "a\n</vorl:value>", std::pair{1, 15}},
      {"leaf close", find_leaf_value_close, "a\n</vorl:value >", std::pair{2, 16}},
      {"leaf close", find_leaf_value_close, "</vorl:valu>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + ": " + c.text);
    const auto m = c.find(c.text);
    ASSERT_EQ(m.has_value(), c.span.has_value());
    if (!m) continue;
    EXPECT_EQ(m->start, c.span->first);
    EXPECT_EQ(m->end, c.span->second);
    EXPECT_EQ(m->group, c.group);
  }
}

// A quote counts only after an even run of backslashes. In a\\"b the pair escapes itself, so the
// quote at 3 is found. When every quote is escaped, the result is npos.
TEST(ToolPatterns, UnescapedQuote) {
  EXPECT_EQ(find_unescaped_quote(R"(ab"c)"), 2u);
  EXPECT_EQ(find_unescaped_quote(R"(a\"b")"), 4u);
  EXPECT_EQ(find_unescaped_quote(R"(a\\"b)"), 3u);
  EXPECT_EQ(find_unescaped_quote(R"(a\\\")"), std::string_view::npos);
}

}  // namespace
}  // namespace tessil::filter::patterns
