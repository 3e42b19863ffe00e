// Builder operations and format presets of FilterOptions.
//
// Presets are additive: they insert (or remap) their own tokens, remove the
// tokens of the tool-call markup they replace, and set their flags; every
// other token and flag is left as it was.
#include <initializer_list>
#include <utility>

#include "tessil/filter.hpp"

namespace tessil {
namespace {

using Entry = std::pair<const char*, FilterMode>;

constexpr const char* kStartAction = "<|START_ACTION|>";
constexpr const char* kEndAction = "<|END_ACTION|>";
constexpr const char* kVorlOpen = "<vorl:tool_calls>";
constexpr const char* kVorlClose = "</vorl:tool_calls>";
constexpr const char* kEndThinking = "<|END_THINKING|>";

void insert_all(FilterOptions& o, std::initializer_list<Entry> entries) {
  for (const auto& [token, kind] : entries) o.token_map[token] = kind;
}

void remove_all(FilterOptions& o, std::initializer_list<const char*> tokens) {
  for (const char* token : tokens) o.token_map.erase(token);
}

// Flags shared by the Quorin 3 and Quorin 4 presets (JSON tool actions).
void set_json_tool_flags(FilterOptions& o) {
  o.right_trimmed = true;
  o.stream_tool_actions = true;
  o.expect_tool_call_id = true;
  o.qrn3_citations = true;
  o.vorl_tool_calls = false;
  o.vorl_decode_xml_text = true;
  o.vorl_nested_xml = false;
}

// The three plain-text heading formats start outside any answer.
void set_heading_flags(FilterOptions& o) {
  o.right_trimmed = true;
  o.initial_mode = FilterMode::Ignore;
}

}  // namespace

FilterOptions& FilterOptions::qrn3() {
  remove_all(*this, {kVorlOpen, kVorlClose});
  insert_all(*this, {
                        {"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {kEndThinking, FilterMode::GroundedAnswer},
                        {kStartAction, FilterMode::ToolAction},
                        {kEndAction, FilterMode::Ignore},
                    });
  set_json_tool_flags(*this);
  initial_mode = FilterMode::GroundedAnswer;
  return *this;
}

FilterOptions& FilterOptions::qrn4() {
  remove_all(*this, {kVorlOpen, kVorlClose});
  insert_all(*this, {
                        {"<|START_TEXT|>", FilterMode::GroundedAnswer},
                        {"<|END_TEXT|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {kEndThinking, FilterMode::GroundedAnswer},
                        {kStartAction, FilterMode::ToolAction},
                        {kEndAction, FilterMode::Ignore},
                        {"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore},
                    });
  set_json_tool_flags(*this);
  initial_mode = FilterMode::Reasoning;
  return *this;
}

FilterOptions& FilterOptions::qrn5() {
  remove_all(*this, {kStartAction, kEndAction});
  insert_all(*this, {
                        {"<|START_TEXT|>", FilterMode::GroundedAnswer},
                        {"<|END_TEXT|>", FilterMode::Ignore},
                        {"<|START_THINKING|>", FilterMode::Reasoning},
                        {kEndThinking, FilterMode::GroundedAnswer},
                        {kVorlOpen, FilterMode::ToolAction},
                        {kVorlClose, FilterMode::Ignore},
                        {"<|START_RESPONSE|>", FilterMode::GroundedAnswer},
                        {"<|END_RESPONSE|>", FilterMode::Ignore},
                    });
  right_trimmed = true;
  stream_tool_actions = true;
  expect_tool_call_id = true;
  qrn3_citations = true;
  vorl_tool_calls = true;
  vorl_nested_xml = true;
  vorl_decode_xml_text = false;
  initial_mode = FilterMode::Reasoning;
  return *this;
}

FilterOptions& FilterOptions::rag() {
  insert_all(*this, {
                        {"Grounded answer:", FilterMode::GroundedAnswer},
                        {"Answer:", FilterMode::NonGroundedAnswer},
                    });
  set_heading_flags(*this);
  return *this;
}

FilterOptions& FilterOptions::multi_hop() {
  insert_all(*this, {
                        {"Grounded answer:", FilterMode::GroundedAnswer},
                        {"Answer:", FilterMode::NonGroundedAnswer},
                        {"Plan:", FilterMode::Reasoning},
                        {"Reflection:", FilterMode::Reasoning},
                        {"Action:", FilterMode::ToolAction},
                        {"Relevant Documents:", FilterMode::Ignore},
                        {"Cited Documents:", FilterMode::Ignore},
                    });
  set_heading_flags(*this);
  return *this;
}

FilterOptions& FilterOptions::search_query() {
  insert_all(*this, {
                        {"Search:", FilterMode::SearchQuery},
                        {"|||", FilterMode::NextSearchQuery},
                        {"\n", FilterMode::NextSearchQuery},
                    });
  set_heading_flags(*this);
  return *this;
}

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
