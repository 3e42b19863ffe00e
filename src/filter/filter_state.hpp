// State of one Filter, shared between the engine and its sub-parsers.
//
// The engine (engine.cpp) owns the engine fields; the citation parser and the
// tool-call parsers read the option flags and the counters here, and keep
// their private state in their own sub-structs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter/citation_parser.hpp"
#include "filter/token_index.hpp"
#include "filter/tool_calls/tool_call_parser.hpp"
#include "filter/result_fold.hpp"
#include "tessil/filter.hpp"

namespace tessil::filter {

// Option flags copied from FilterOptions at creation.
struct FilterFlags {
  bool stream_non_grounded_answer = false;
  bool stream_tool_actions = false;
  bool stream_processed_params = false;
  bool expect_tool_call_id = false;
  bool qrn3_citations = false;
  bool vorl_tool_calls = false;
  bool vorl_decode_xml_text = true;
  bool vorl_nested_xml = false;
};

struct FilterState {
  FilterFlags flags;
  FilterMode current_mode = FilterMode::Plain;
  std::string pending;
  std::uint64_t write_count = 0;
  std::uint64_t chunk_size = 1;
  bool left_trim_pending = false;
  bool right_trimmed = false;
  bool stopped = false;
  std::optional<std::string> reasoning_flush_token;
  // Characters / bytes of answer or reasoning text emitted since the current
  // segment began (advanced by the citation parser and the verbatim flush).
  std::uint64_t content_chars = 0;
  std::uint64_t content_bytes = 0;
  // Bytes at the start of `pending` already emitted as the body of an open
  // citation, though not consumed.
  std::optional<std::uint64_t> citation_stream_offset;
  std::uint64_t search_query_index = 0;
  bool search_query_open = false;
  std::vector<std::vector<std::string>> document_lookup;

  // Special tokens and stop sequences (the options' token map plus the stops).
  TokenIndex keys;
  // No key starts in `pending` before this offset, however `pending` grows:
  // the next search resumes here instead of rescanning what was searched.
  std::size_t scan_from = 0;
  // Buffers reused across writes so that a write allocates only what its
  // result needs.
  std::vector<FilterOutput> scratch_outputs;
  std::string scratch_text;

  CitationParserState citations;
  ToolParserState tools;
};

}  // namespace tessil::filter
