// Two filter steps handed back as one C result must read as if the filter
// had released both in one call.
#include <gtest/gtest.h>

#include <utility>

#include "ffi/result_append.hpp"

namespace tessil::ffi {
namespace {

AccumulatedToolCall call(std::uint64_t index, std::string id, std::string name, std::string arguments,
                         std::vector<FilterToolParameter> params = {}) {
  return {index, std::move(id), std::move(name), std::move(arguments), std::move(params)};
}

// The earlier result is the target and the later one is moved in. Content "a" plus "b" gives "ab",
// and reasoning that only the later side has is taken over as "r".
TEST(ResultAppend, ConcatenatesTextsAndKeepsAbsenceApart) {
  FilterAggregatedResult earlier;
  earlier.content.emplace("a");
  FilterAggregatedResult later;
  later.content.emplace("b");
  later.reasoning.emplace("r");
  append_result(earlier, std::move(later));
  EXPECT_EQ(earlier.content, "ab");
  EXPECT_EQ(earlier.reasoning, "r");

  // Appending an empty result to an empty one leaves it empty, so fields absent on both sides stay
  // absent rather than turning into empty strings.
  FilterAggregatedResult none;
  append_result(none, FilterAggregatedResult{});
  EXPECT_TRUE(none.empty());
}

TEST(ResultAppend, MergesToolCallsOfOneIndexAndSortsByIndex) {
  FilterAggregatedResult earlier;
  // Calls with index 0 on both sides are merged. Arguments join as "{\"q\": " + "\"a\"}", and
  // parameter "q" joins "\"a" + "\"" into "\"a\"". The later-only parameter "n" goes after it, and
  // the later piece's empty id and name do not replace "c0" and "search".
  earlier.tool_calls = {call(0, "c0", "search", "{\"q\": ", {{"q", "\"a"}}), call(2, "c2", "calc", "{")};
  FilterAggregatedResult later;
  later.tool_calls = {call(1, "c1", "fetch", "{}"), call(0, "", "", "\"a\"}", {{"q", "\""}, {"n", "1"}})};
  append_result(earlier, std::move(later));

  // Index 1 comes only from the later side and lands between 0 and 2, so the merged list is
  // ordered by index, not by arrival.
  ASSERT_EQ(earlier.tool_calls.size(), 3u);
  EXPECT_EQ(earlier.tool_calls[0],
            call(0, "c0", "search", "{\"q\": \"a\"}", {{"q", "\"a\""}, {"n", "1"}}));  // empty id/name kept
  EXPECT_EQ(earlier.tool_calls[1], call(1, "c1", "fetch", "{}"));
  EXPECT_EQ(earlier.tool_calls[2], call(2, "c2", "calc", "{"));
}

// Citations and search queries are appended, not merged: query index 0 appears twice, first "x"
// and then "y".
TEST(ResultAppend, AppendsCitationsAndQueriesInOrder) {
  FilterAggregatedResult earlier;
  earlier.citations = {{0, 1, "a", {}, false}};
  earlier.search_queries = {{0, "x"}};
  FilterAggregatedResult later;
  later.citations = {{2, 3, "b", {}, true}};
  later.search_queries = {{0, "y"}, {1, "z"}};
  append_result(earlier, std::move(later));
  ASSERT_EQ(earlier.citations.size(), 2u);
  EXPECT_EQ(earlier.citations[1].text, "b");
  ASSERT_EQ(earlier.search_queries.size(), 3u);
  EXPECT_EQ(earlier.search_queries[1].text, "y");
  EXPECT_EQ(earlier.search_queries[2].index, 1u);
}

}  // namespace
}  // namespace tessil::ffi
