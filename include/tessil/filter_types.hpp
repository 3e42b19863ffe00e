// Result records of the streaming output filter.
//
// Every filter call (one write_decoded, one flush_partials, one whole-output
// operation) returns one FilterAggregatedResult. Records own their strings and
// lists; the filter keeps no reference to a result it has returned.
// Indices and counts are unsigned 64-bit; citation positions count Unicode
// scalar values of the text emitted since the current answer or reasoning
// segment began.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessil {

// The filter's mode, and the kind of a special token (what the token switches
// the filter to). One byte; the numeric values are part of the C interface.
enum class FilterMode : std::uint8_t {
  Plain = 0,
  Ignore = 1,
  ToolAction = 2,
  Reasoning = 3,
  NonGroundedAnswer = 4,
  GroundedAnswer = 5,
  InclusiveStop = 6,
  ExclusiveStop = 7,
  SearchQuery = 8,
  NextSearchQuery = 9,
};

// A parsed tool parameter update: the parameter's name and the next piece of
// its value as raw (possibly partial) JSON text.
struct FilterToolParameter {
  std::string name;
  std::string value_delta;
  bool operator==(const FilterToolParameter&) const = default;
};

// Source attribution of a citation: one tool call and the cited results.
struct Source {
  std::uint64_t tool_call_index = 0;
  std::vector<std::uint64_t> tool_result_indices;
  // Caller-supplied document ids aligned with tool_result_indices; empty when
  // no lookup table was configured, "" for an index outside the table.
  std::vector<std::string> document_ids;
  bool operator==(const Source&) const = default;
};

// A citation parsed from the model output. end_index is exclusive.
struct FilterCitation {
  std::uint64_t start_index = 0;
  std::uint64_t end_index = 0;
  std::string text;
  std::vector<Source> sources;
  bool is_thinking = false;
  bool operator==(const FilterCitation&) const = default;
};

// A search-query fragment; fragments with the same index form one query.
struct SearchQueryDelta {
  std::uint64_t index = 0;
  std::string text;
  bool operator==(const SearchQueryDelta&) const = default;
};

// A tool call built from one or more fragments of the same index.
struct AccumulatedToolCall {
  std::uint64_t index = 0;
  std::string id;
  std::string name;
  // Streaming: the piece of the JSON arguments that arrived in this call.
  // Whole-output operations: the whole arguments text.
  std::string arguments;
  // Filled only with the option stream_processed_params.
  std::vector<FilterToolParameter> processed_params;
  bool operator==(const AccumulatedToolCall&) const = default;
};

// The result of one filter call.
struct FilterAggregatedResult {
  std::optional<std::string> content;    // absent rather than empty
  std::optional<std::string> reasoning;  // absent rather than empty
  std::vector<AccumulatedToolCall> tool_calls;  // sorted by index
  std::vector<FilterCitation> citations;
  std::vector<SearchQueryDelta> search_queries;
  bool operator==(const FilterAggregatedResult&) const = default;

  bool empty() const noexcept {
    return !content && !reasoning && tool_calls.empty() && citations.empty() && search_queries.empty();
  }
};

}  // namespace tessil
