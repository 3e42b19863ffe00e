/*
 * Folds a later streamed FilterAggregatedResult into an earlier one: text fields are joined, tool
 * calls are matched by index and merged, and citations and search queries are appended in order.
 */
#include "ffi/result_append.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace tessil::ffi {
namespace {

// An absent later text changes nothing, and an absent earlier text takes the later one whole;
// "Hel" followed by "lo" gives "Hello".
void append_text(std::optional<std::string>& to, std::optional<std::string>&& from) {
  if (!from) return;
  if (to) {
    to->append(*from);
  } else {
    to = std::move(from);
  }
}

void merge_call(AccumulatedToolCall& into, AccumulatedToolCall&& call) {
  // An empty id or name in a later fragment keeps the earlier value, while argument text is always
  // joined.
  if (!call.id.empty()) into.id = std::move(call.id);
  if (!call.name.empty()) into.name = std::move(call.name);
  into.arguments.append(call.arguments);
  for (FilterToolParameter& param : call.processed_params) {
    auto& params = into.processed_params;
    // Consecutive deltas for the same parameter are joined: earlier "q" with "ab" plus later "q"
    // with "c" gives "abc"; another name starts a new entry.
    if (!params.empty() && params.back().name == param.name) {
      params.back().value_delta.append(param.value_delta);
    } else {
      params.push_back(std::move(param));
    }
  }
}

}  // namespace

void append_result(FilterAggregatedResult& earlier, FilterAggregatedResult&& later) {
  append_text(earlier.content, std::move(later.content));
  append_text(earlier.reasoning, std::move(later.reasoning));
  for (AccumulatedToolCall& call : later.tool_calls) {
    auto same = std::find_if(earlier.tool_calls.begin(), earlier.tool_calls.end(),
                             [&](const AccumulatedToolCall& c) { return c.index == call.index; });
    if (same == earlier.tool_calls.end()) {
      earlier.tool_calls.push_back(std::move(call));
    } else {
      merge_call(*same, std::move(call));
    }
  }
  // Calls new to the earlier result were pushed at the end, so the list is sorted by index again;
  // stable_sort keeps equal indices in their order.
  std::stable_sort(earlier.tool_calls.begin(), earlier.tool_calls.end(),
                   [](const AccumulatedToolCall& a, const AccumulatedToolCall& b) { return a.index < b.index; });
  for (FilterCitation& citation : later.citations) earlier.citations.push_back(std::move(citation));
  for (SearchQueryDelta& query : later.search_queries) earlier.search_queries.push_back(std::move(query));
}

}  // namespace tessil::ffi
