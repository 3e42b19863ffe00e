// Helpers shared by the filter's tests: run a sequence of writes and look at
// the results per write or concatenated.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessil/filter.hpp"

namespace tessil::testing {

// One result per write, then (when `flush`) the result of flush_partials.
inline std::vector<FilterAggregatedResult> run_writes(Filter& filter, const std::vector<std::string>& writes,
                                                      bool flush = false) {
  std::vector<FilterAggregatedResult> results;
  for (const auto& w : writes) results.push_back(filter.write_decoded(w));
  if (flush) results.push_back(filter.flush_partials());
  return results;
}

inline std::vector<FilterAggregatedResult> run_writes(const FilterOptions& options,
                                                      const std::vector<std::string>& writes, bool flush = false) {
  Filter filter(options);
  return run_writes(filter, writes, flush);
}

// The `content` of each result, "" where absent (absent and empty are told
// apart by the tests that care).
inline std::vector<std::string> contents(const std::vector<FilterAggregatedResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.content.value_or(""));
  return out;
}

inline std::vector<std::string> reasonings(const std::vector<FilterAggregatedResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.reasoning.value_or(""));
  return out;
}

inline std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

inline std::string joined_content(const std::vector<FilterAggregatedResult>& results) {
  std::string out;
  for (const auto& r : results) out += r.content.value_or("");
  return out;
}

}  // namespace tessil::testing
