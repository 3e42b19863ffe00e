/*
 * Checks aggregate, which folds a list of FilterOutput items into one FilterAggregatedResult. Text
 * is split into content and reasoning by each item's flag. Tool-call fragments are merged per
 * index and sorted by index, and a parameter piece joins only the last parameter when the names
 * match. Citations and search queries are copied in arrival order and never merged. The helpers
 * text, tool and query each build an item with just one field set.
 */
#include <gtest/gtest.h>

#include <map>

#include "filter/result_fold.hpp"

namespace tessil::filter {
namespace {

// An item carrying only text; the reasoning flag decides whether aggregate adds it to reasoning or
// to content.
FilterOutput text(std::string content, bool reasoning = false) {
  FilterOutput item;
  item.content = std::move(content);
  item.is_reasoning = reasoning;
  return item;
}

// An item carrying one tool-call fragment; an empty id or name means the fragment does not set it,
// as the merge test shows.
FilterOutput tool(std::uint64_t index, std::string id, std::string name, std::string arguments,
                  std::optional<FilterToolParameter> param = std::nullopt) {
  FilterOutput item;
  item.tool_call = ToolCallDelta{index, std::move(id), std::move(name), std::move(arguments), std::move(param)};
  return item;
}

// An item carrying one search-query fragment.
FilterOutput query(std::uint64_t index, std::string text) {
  FilterOutput item;
  item.search_query = SearchQueryDelta{index, std::move(text)};
  return item;
}

// Absent text stays absent: no item means no value, not an empty string.
TEST(Aggregate, EmptyListGivesAbsentTextAndEmptyLists) {
  const FilterAggregatedResult result = aggregate({});
  EXPECT_TRUE(result.empty());
  EXPECT_FALSE(result.content.has_value());
  EXPECT_FALSE(result.reasoning.has_value());
}

// The content pieces "Hel" and "lo" are joined across a reasoning item between them, giving
// "Hello". The empty text item leaves content absent, as the second half checks.
TEST(Aggregate, TextIsSplitByKindAndEmptyItemsAddNothing) {
  std::vector<FilterOutput> items;
  items.push_back(text("Hel"));
  items.push_back(text("think ", true));
  items.push_back(text(""));
  items.push_back(text("lo"));
  items.push_back(text("more", true));
  const FilterAggregatedResult result = aggregate(std::move(items));
  EXPECT_EQ(result.content, "Hello");
  EXPECT_EQ(result.reasoning, "think more");

  std::vector<FilterOutput> only_tools;
  only_tools.push_back(text(""));
  only_tools.push_back(tool(0, "", "", "{"));
  const FilterAggregatedResult tools = aggregate(std::move(only_tools));
  EXPECT_FALSE(tools.content.has_value()) << "absent, never present and empty";
  EXPECT_FALSE(tools.reasoning.has_value());
  ASSERT_EQ(tools.tool_calls.size(), 1u);
}

// Index 1 gets "id-a", then "id-b" replaces it, because a non-empty id overwrites. Its name
// "search" survives the later empty names, and its arguments concatenate to {"q":"x"}. The empty
// last fragment adds nothing. Index 0 arrived third but sorts first.
TEST(Aggregate, ToolCallFragmentsMergePerIndexSortedByIndex) {
  std::vector<FilterOutput> items;
  items.push_back(tool(1, "id-a", "search", "{\"q\":"));
  items.push_back(tool(1, "id-b", "", "\"x\"}"));
  items.push_back(tool(0, "", "lookup", "{}"));
  items.push_back(tool(1, "", "", ""));
  const FilterAggregatedResult result = aggregate(std::move(items));
  ASSERT_EQ(result.tool_calls.size(), 2u);
  EXPECT_EQ(result.tool_calls[0], (AccumulatedToolCall{0, "", "lookup", "{}", {}}));
  EXPECT_EQ(result.tool_calls[1], (AccumulatedToolCall{1, "id-b", "search", "{\"q\":\"x\"}", {}}));
}

// Calls in index order, a return to an earlier call, gaps and a late lower
// index: every fragment lands on its own call, whatever path finds it.
TEST(Aggregate, FragmentsInAnyIndexOrderMergePerIndex) {
  // The orders include a return to an earlier call, gaps, a descending run and a late lower index.
  // The map keyed by index gives the expected calls already sorted.
  const std::vector<std::vector<std::uint64_t>> orders = {
      {0, 1, 2, 3}, {0, 1, 2, 1, 3}, {0, 5, 9, 5, 0, 9}, {3, 2, 1, 0, 2}, {7, 8, 2, 8, 4, 2, 7}};
  for (const auto& order : orders) {
    std::vector<FilterOutput> items;
    std::map<std::uint64_t, std::string> expected;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Each piece names its position, so a misrouted fragment shows up. For example, order
      // {0,1,2,1,3} gives index 1 the arguments "1,3,".
      const std::string piece = std::to_string(i) + ",";
      items.push_back(tool(order[i], "", "", piece));
      expected[order[i]] += piece;
    }
    const FilterAggregatedResult result = aggregate(std::move(items));
    ASSERT_EQ(result.tool_calls.size(), expected.size());
    std::size_t k = 0;
    for (const auto& [index, arguments] : expected) {
      EXPECT_EQ(result.tool_calls[k].index, index);
      EXPECT_EQ(result.tool_calls[k].arguments, arguments);
      ++k;
    }
  }
}

// The first two "query" pieces join into "hello" with its quotes. "limit" starts a new entry, and
// the final "query" starts another, because it no longer follows a "query" piece.
TEST(Aggregate, ParameterPiecesMergeOnlyWithTheLastParameter) {
  std::vector<FilterOutput> items;
  items.push_back(tool(0, "", "", "", FilterToolParameter{"query", "\"hel"}));
  items.push_back(tool(0, "", "", "", FilterToolParameter{"query", "lo\""}));
  items.push_back(tool(0, "", "", "", FilterToolParameter{"limit", "5"}));
  items.push_back(tool(0, "", "", "", FilterToolParameter{"query", "!"}));
  const FilterAggregatedResult result = aggregate(std::move(items));
  ASSERT_EQ(result.tool_calls.size(), 1u);
  const std::vector<FilterToolParameter> expected = {{"query", "\"hello\""}, {"limit", "5"}, {"query", "!"}};
  EXPECT_EQ(result.tool_calls[0].processed_params, expected);
}

// Three queries with the same index stay three entries, and both citations of one item come out in
// their order.
TEST(Aggregate, CitationsAndSearchQueriesStayInOrderUnmerged) {
  std::vector<FilterOutput> items;
  items.push_back(query(0, "a"));
  FilterOutput cited = text("x");
  cited.citations.push_back(FilterCitation{0, 1, "x", {}, false});
  cited.citations.push_back(FilterCitation{1, 2, "y", {}, false});
  items.push_back(std::move(cited));
  items.push_back(query(0, "b"));
  items.push_back(query(0, "c"));
  const FilterAggregatedResult result = aggregate(std::move(items));
  const std::vector<SearchQueryDelta> queries = {{0, "a"}, {0, "b"}, {0, "c"}};
  EXPECT_EQ(result.search_queries, queries);
  ASSERT_EQ(result.citations.size(), 2u);
  EXPECT_EQ(result.citations[0].text, "x");
  EXPECT_EQ(result.citations[1].text, "y");
}

}  // namespace
}  // namespace tessil::filter
