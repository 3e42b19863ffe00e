// Builder operations of FilterOptions, and the presets: the entries of the
// output-format table (output_formats.cpp) applied by name.
//
// An entry is additive: it inserts (or remaps) its own tokens, removes the
// tokens of the tool-call markup it replaces, and sets what it describes;
// every other token and flag is left as it was.
#include <initializer_list>
#include <string>
#include <utility>

#include "tessil/filter.hpp"

namespace tessil {
namespace {

constexpr const char* kStartAction = "<|START_ACTION|>";
constexpr const char* kEndAction = "<|END_ACTION|>";
constexpr const char* kVorlOpen = "<vorl:tool_calls>";
constexpr const char* kVorlClose = "</vorl:tool_calls>";
constexpr const char* kEndThinking = "<|END_THINKING|>";

void remove_all(FilterOptions& o, std::initializer_list<const char*> tokens) {
  for (const char* token : tokens) o.token_map.erase(token);
}

// A preset is an entry of the table; its id is spelled here and nowhere else
// in the filter.
FilterOptions& preset(FilterOptions& o, std::string_view id) {
  const OutputFormat* format = find_output_format(id);
  return format != nullptr ? o.output_format(*format) : o;
}

}  // namespace

FilterOptions& FilterOptions::output_format(const OutputFormat& format) {
  for (const std::string_view token : format.removed_markers) token_map.erase(std::string(token));
  for (const OutputMarker& marker : format.markers) token_map[std::string(marker.text)] = marker.mode;
  if (format.right_trimmed) right_trimmed = true;
  const ToolCallSettings& calls = format.tool_calls;
  if (calls.shape != ToolCallShape::Keep) {
    vorl_tool_calls = calls.shape == ToolCallShape::Vorl;
    stream_tool_actions = calls.stream;
    expect_tool_call_id = calls.expect_id;
    vorl_nested_xml = calls.nested_xml;
    vorl_decode_xml_text = calls.decode_xml_text;
  }
  if (format.citations == CitationForm::QuorinTags) qrn3_citations = true;
  initial_mode = format.initial_mode;
  return *this;
}

FilterOptions& FilterOptions::qrn3() { return preset(*this, "qrn3"); }
FilterOptions& FilterOptions::qrn4() { return preset(*this, "qrn4"); }
FilterOptions& FilterOptions::qrn5() { return preset(*this, "qrn5"); }
FilterOptions& FilterOptions::rag() { return preset(*this, "rag"); }
FilterOptions& FilterOptions::multi_hop() { return preset(*this, "multi-hop"); }
FilterOptions& FilterOptions::search_query() { return preset(*this, "search-query"); }

FilterOptions& FilterOptions::no_tools() {
  remove_all(*this, {kStartAction, kEndAction, kVorlOpen, kVorlClose});
  // Without tool calls the answer follows the reasoning directly; flushing at
  // the end of the reasoning releases held-back text in the same call.
  if (token_map.count(kEndThinking) != 0) reasoning_flush_token = kEndThinking;
  return *this;
}

FilterOptions& FilterOptions::stream_non_grounded_answer_on() {
  stream_non_grounded_answer = true;
  return *this;
}

FilterOptions& FilterOptions::stream_tool_actions_on() {
  stream_tool_actions = true;
  return *this;
}

FilterOptions& FilterOptions::stream_processed_params_on() {
  stream_processed_params = true;
  return *this;
}

FilterOptions& FilterOptions::start_in_answer() {
  initial_mode = FilterMode::GroundedAnswer;
  return *this;
}

FilterOptions& FilterOptions::with_left_trimmed() {
  left_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::with_right_trimmed() {
  right_trimmed = true;
  return *this;
}

FilterOptions& FilterOptions::with_chunk_size(std::uint64_t size) {
  chunk_size = size;
  return *this;
}

FilterOptions& FilterOptions::with_inclusive_stops(std::vector<std::string> stops) {
  inclusive_stops = std::move(stops);
  return *this;
}

FilterOptions& FilterOptions::with_exclusive_stops(std::vector<std::string> stops) {
  exclusive_stops = std::move(stops);
  return *this;
}

FilterOptions& FilterOptions::remove_token(std::string_view token) {
  token_map.erase(std::string(token));
  return *this;
}

FilterOptions& FilterOptions::vorl_nested_xml_enabled(bool enabled) {
  vorl_nested_xml = enabled;
  return *this;
}

FilterOptions& FilterOptions::vorl_decode_xml_text_enabled(bool enabled) {
  vorl_decode_xml_text = enabled;
  return *this;
}

FilterOptions& FilterOptions::with_document_lookup(std::vector<std::vector<std::string>> table) {
  document_lookup = std::move(table);
  return *this;
}

}  // namespace tessil
