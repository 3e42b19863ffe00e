#include <algorithm>

#include "filter/result_fold.hpp"

namespace tessil::filter {
namespace {

void append_text(std::optional<std::string>& target, std::string&& text) {
  if (!target) {
    target = std::move(text);
  } else {
    target->append(text);
  }
}

// Finds or creates the entry for `index`. Fragments of one call arrive
// together, so the newest entry is tried first; calls are few, so a linear
// search beats a map and allocates nothing when there are none.
AccumulatedToolCall& entry_for(std::vector<AccumulatedToolCall>& calls, std::uint64_t index) {
  if (!calls.empty() && calls.back().index == index) return calls.back();
  for (auto& call : calls) {
    if (call.index == index) return call;
  }
  AccumulatedToolCall& call = calls.emplace_back();
  call.index = index;
  return call;
}

void merge_tool_call(std::vector<AccumulatedToolCall>& calls, ToolCallDelta&& delta) {
  AccumulatedToolCall& call = entry_for(calls, delta.index);
  if (!delta.id.empty()) call.id = std::move(delta.id);
  if (!delta.name.empty()) call.name = std::move(delta.name);
  call.arguments.append(delta.arguments);
  if (!delta.param) return;
  // Only the last parameter is compared: a, b, a stay three elements.
  auto& params = call.processed_params;
  if (!params.empty() && params.back().name == delta.param->name) {
    params.back().value_delta.append(delta.param->value_delta);
  } else {
    params.push_back(std::move(*delta.param));
  }
}

}  // namespace

FilterAggregatedResult aggregate(std::vector<FilterOutput>&& outputs) {
  FilterAggregatedResult result;
  for (FilterOutput& item : outputs) {
    if (!item.content.empty()) {
      append_text(item.is_reasoning ? result.reasoning : result.content, std::move(item.content));
    }
    for (FilterCitation& citation : item.citations) result.citations.push_back(std::move(citation));
    if (item.tool_call) merge_tool_call(result.tool_calls, std::move(*item.tool_call));
    if (item.search_query) result.search_queries.push_back(std::move(*item.search_query));
  }
  std::sort(result.tool_calls.begin(), result.tool_calls.end(),
            [](const AccumulatedToolCall& a, const AccumulatedToolCall& b) { return a.index < b.index; });
  return result;
}

}  // namespace tessil::filter
