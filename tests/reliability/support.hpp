// Small helpers shared by the reliability tests.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "tessil/filter.hpp"
#include "tessil/text.hpp"

namespace tessil::reliability {

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Peak resident set size of this process so far, in MiB.
inline double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Everything a filter released over one stream, concatenated.
struct Released {
  std::string content, reasoning, arguments;
  std::size_t tool_calls = 0;
  bool all_valid_utf8 = true;

  void add(const FilterAggregatedResult& r) {
    if (r.content) content += *r.content, all_valid_utf8 &= is_valid_utf8(*r.content);
    if (r.reasoning) reasoning += *r.reasoning, all_valid_utf8 &= is_valid_utf8(*r.reasoning);
    for (const auto& call : r.tool_calls) {
      arguments += call.arguments;
      all_valid_utf8 &= is_valid_utf8(call.arguments) && is_valid_utf8(call.name);
      ++tool_calls;
    }
  }
};

// Writes each piece to a fresh filter, then flushes.
template <class Pieces>
Released run_filter(const FilterOptions& options, const Pieces& pieces) {
  Filter filter(options);
  Released out;
  for (const auto& piece : pieces) out.add(filter.write_decoded(piece));
  out.add(filter.flush_partials());
  return out;
}

}  // namespace tessil::reliability
