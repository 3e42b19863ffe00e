// What each filter mode does with its text; which mode and which text is the engine's (stream.cpp).
#include "filter/mode_handlers.hpp"

#include <algorithm>
#include <string_view>

#include "filter/citation_parser.hpp"
#include "filter/filter_state.hpp"
#include "filter/tool_calls/tool_call_parser.hpp"
#include "unicode/utf8.hpp"

namespace tessil::filter {
namespace {

// Text handlers work on valid UTF-8. A short invalid text is most likely a
// character split across writes: it waits (unless nothing more will come).
// Longer invalid text is decoded with U+FFFD, in place.
bool make_valid(std::string& text, bool final, Processed& processed) {
  if (utf8::is_valid(text)) return true;
  if (text.size() < 4 && !final) return false;
  text = utf8::decode_lossy(text);
  processed.rewritten = true;
  return true;
}

// Leading white space goes while left_trim_pending; the flag clears only once
// something else remains. All-white-space text yields nothing (the returned
// view is empty and positioned at the end of `text`).
std::string_view left_trim(FilterState& state, std::string_view text) {
  if (!state.left_trim_pending) return text;
  const std::string_view rest = utf8::trim_start(text);
  if (!rest.empty()) state.left_trim_pending = false;
  return rest;
}

std::string_view right_trim(const FilterState& state, std::string_view text) {
  return state.right_trimmed ? utf8::trim_end(text) : text;
}

// Plain and search-query text. Trailing white space held back by the right
// trim stays unconsumed; leading white space dropped by the left trim counts
// as consumed.
std::size_t plain_text(FilterState& state, std::string_view text, bool search_query, std::vector<FilterOutput>& out) {
  const std::string_view kept = right_trim(state, text);
  const std::string_view piece = left_trim(state, kept);
  if (!piece.empty()) {
    FilterOutput& item = out.emplace_back();
    if (search_query) {
      item.search_query = SearchQueryDelta{state.search_query_index, std::string(piece)};
      state.search_query_open = true;
    } else {
      item.content.assign(piece);
    }
  }
  return kept.size();
}

std::size_t citation_text(FilterState& state, FilterMode mode, std::string_view text, bool final,
                          std::vector<FilterOutput>& out) {
  const std::string_view kept = right_trim(state, text);
  const std::string_view trimmed = left_trim(state, kept);
  const std::size_t lead = kept.size() - trimmed.size();

  // The item is built in place; it is dropped again when it stays empty.
  FilterOutput& item = out.emplace_back();
  const std::optional<std::size_t> parsed = parse_citations(state, trimmed, mode, item);
  const std::size_t consumed = parsed.value_or(0);
  if (final && !trimmed.empty()) {
    // The segment ends: text the parser still holds (an unclosed or partial
    // tag, possibly after completed citations) goes out as it is, minus what
    // an open citation already streamed. It is not counted as content.
    const std::size_t held_from = consumed + static_cast<std::size_t>(state.citation_stream_offset.value_or(0));
    state.citation_stream_offset.reset();
    if (held_from < trimmed.size() && utf8::is_char_boundary(trimmed, held_from)) {
      item.content.append(trimmed.substr(held_from));
    }
  }
  item.is_reasoning = mode == FilterMode::Reasoning;
  // Without stream_tool_actions reasoning is parsed (counters advance) but
  // not emitted.
  const bool hidden = mode == FilterMode::Reasoning && !state.flags.stream_tool_actions;
  if (hidden || (item.content.empty() && item.citations.empty())) out.pop_back();
  return consumed + lead;
}

// Tool-call text is decoded lossily, except that a character still arriving
// at the very end is kept back (unconsumed) until it completes.
std::size_t tool_text(FilterState& state, std::string& text, bool final, std::vector<FilterOutput>& out,
                      Processed& processed) {
  std::size_t usable = text.size();
  if (!utf8::is_valid(text)) {
    const std::size_t tail = final ? 0 : utf8::incomplete_tail_length(text);
    const std::string kept_back = text.substr(text.size() - tail);
    text = utf8::decode_lossy(std::string_view(text).substr(0, text.size() - tail));
    usable = text.size();
    text += kept_back;
    processed.rewritten = true;
  }
  const std::size_t consumed = parse_tool_call_text(state, std::string_view(text).substr(0, usable), out);
  return std::min(consumed, usable);
}

}  // namespace

Processed process_text(FilterState& state, FilterMode mode, std::string& text, bool final,
                       std::vector<FilterOutput>& out) {
  Processed processed;
  switch (mode) {
    case FilterMode::Ignore:
    case FilterMode::InclusiveStop:
    case FilterMode::ExclusiveStop:
    case FilterMode::NextSearchQuery:
      // Ignored text waits in the buffer until a special token or the end
      // removes it; stop kinds and separators never become the mode.
      return processed;
    case FilterMode::NonGroundedAnswer:
      if (!state.flags.stream_non_grounded_answer) {
        processed.consumed = text.size();
        return processed;
      }
      [[fallthrough]];
    case FilterMode::Plain:
      if (make_valid(text, final, processed)) processed.consumed = plain_text(state, text, false, out);
      return processed;
    case FilterMode::SearchQuery:
      if (make_valid(text, final, processed)) processed.consumed = plain_text(state, text, true, out);
      return processed;
    case FilterMode::Reasoning:
    case FilterMode::GroundedAnswer:
      if (make_valid(text, final, processed)) processed.consumed = citation_text(state, mode, text, final, out);
      return processed;
    case FilterMode::ToolAction:
      processed.consumed = tool_text(state, text, final, out, processed);
      return processed;
  }
  return processed;
}

}  // namespace tessil::filter
