// Internal per-step items of the filter and their fold into a result.
//
// Mode handlers and sub-parsers produce FilterOutput items; `aggregate` folds
// a list of them into the FilterAggregatedResult a caller receives. Internal:
// the public records are in include/tessil/filter_types.hpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessil/filter_types.hpp"

namespace tessil::filter {

// One tool-call fragment.
struct ToolCallDelta {
  std::uint64_t index = 0;
  std::string id;         // empty when this fragment carries none
  std::string name;       // empty when this fragment carries none
  std::string arguments;  // next piece of the JSON arguments (may be empty)
  std::optional<FilterToolParameter> param;
  bool operator==(const ToolCallDelta&) const = default;
};

// One step's output. Sub-parsers leave is_reasoning false; the engine sets it.
struct FilterOutput {
  std::string content;
  std::vector<FilterCitation> citations;
  std::optional<SearchQueryDelta> search_query;
  std::optional<ToolCallDelta> tool_call;
  bool is_reasoning = false;
  bool operator==(const FilterOutput&) const = default;
};

// Folds `outputs` in order: text concatenated per kind (absent when empty),
// citations and search-query fragments appended unchanged, tool-call
// fragments merged per index and sorted by index.
FilterAggregatedResult aggregate(std::vector<FilterOutput>&& outputs);

}  // namespace tessil::filter
