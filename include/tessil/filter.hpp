// The streaming output filter.
//
// A Filter turns a model's decoded tokens into structured pieces: answer text,
// reasoning text, tool-call fragments, citations and search-query fragments.
// The host configures a FilterOptions value (presets and builder operations),
// creates a Filter from a copy of it, calls write_decoded once per decoded
// token and flush_partials once at the end. Every call returns one
// FilterAggregatedResult. The filter never fails: malformed model output
// becomes text, partial fragments or waiting, never an error.
//
// Thread-safety: a Filter or FilterOptions value is used by one caller at a
// time; distinct filters share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tessil/filter_types.hpp"
#include "tessil/output_formats.hpp"

namespace tessil {

namespace filter {
struct FilterState;
}

// Filter configuration. A plain value; builder operations change it in place
// and return it, so that calls chain: FilterOptions().qrn4().with_chunk_size(2).
// Presets are additive: a later preset keeps earlier tokens except those it
// removes or remaps, and its flags win.
struct FilterOptions {
  std::unordered_map<std::string, FilterMode> token_map;
  std::vector<std::string> inclusive_stops;
  std::vector<std::string> exclusive_stops;
  std::uint64_t chunk_size = 1;  // 0 and 1 both mean "process every write"
  bool left_trimmed = false;
  bool right_trimmed = false;
  bool stream_non_grounded_answer = false;
  bool stream_tool_actions = false;
  bool stream_processed_params = false;
  bool expect_tool_call_id = false;
  bool qrn3_citations = false;
  bool vorl_tool_calls = false;
  bool vorl_decode_xml_text = true;
  bool vorl_nested_xml = false;
  FilterMode initial_mode = FilterMode::Plain;
  std::optional<std::string> reasoning_flush_token;
  // Citation document lookup, indexed [tool_call_index][tool_result_index].
  std::vector<std::vector<std::string>> document_lookup;

  // Applies an entry of the output-format table (tessil/output_formats.hpp).
  FilterOptions& output_format(const OutputFormat& format);
  // Format presets: the table's entries of the same names.
  FilterOptions& qrn3();
  FilterOptions& qrn4();
  FilterOptions& qrn5();
  FilterOptions& rag();
  FilterOptions& multi_hop();
  FilterOptions& search_query();
  FilterOptions& no_tools();

  // Flag setters (they only ever set to true).
  FilterOptions& stream_non_grounded_answer_on();
  FilterOptions& stream_tool_actions_on();
  FilterOptions& stream_processed_params_on();
  FilterOptions& start_in_answer();
  FilterOptions& with_left_trimmed();
  FilterOptions& with_right_trimmed();

  FilterOptions& with_chunk_size(std::uint64_t size);
  FilterOptions& with_inclusive_stops(std::vector<std::string> stops);
  FilterOptions& with_exclusive_stops(std::vector<std::string> stops);
  FilterOptions& remove_token(std::string_view token);
  FilterOptions& vorl_nested_xml_enabled(bool enabled);
  FilterOptions& vorl_decode_xml_text_enabled(bool enabled);
  // Replaces the citation document lookup table (see templating's
  // build_document_lookup for building it from a chat history).
  FilterOptions& with_document_lookup(std::vector<std::vector<std::string>> table);
};

class Filter {
 public:
  // Copies `options`; later changes to them do not affect this filter.
  explicit Filter(const FilterOptions& options);
  ~Filter();
  Filter(Filter&&) noexcept;
  Filter& operator=(Filter&&) noexcept;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Feeds one decoded token. Returns what this write released. Bytes that
  // write_bytes still holds are decoded together with it, as
  // write_bytes(token, PartialChar::Replace) does.
  FilterAggregatedResult write_decoded(std::string_view token);

  // What write_bytes does with bytes at the end of a write that begin a
  // character more bytes could still complete.
  enum class PartialChar : std::uint8_t {
    Hold,     // keep them and join them to the next write (a byte-level
              // tokenizer cuts characters between tokens)
    Replace,  // the write ends there: they become U+FFFD now
  };
  // Feeds the raw bytes of one token, which need not be valid UTF-8. Bytes
  // held by the previous write come first; then every maximal invalid
  // subpart becomes U+FFFD and the text is written as one write_decoded
  // would (also when it is empty, so every call counts as one write for
  // chunk_size). With Hold the text written stops before an incomplete
  // character at the end, so the text of a stream of writes is the same
  // however its bytes are cut into writes.
  FilterAggregatedResult write_bytes(std::string_view bytes, PartialChar tail = PartialChar::Hold);

  // Processes whatever is still held back and ends the stream. Bytes that
  // write_bytes still holds are written first, as one U+FFFD.
  FilterAggregatedResult flush_partials();
  // True exactly when the current mode is Reasoning (also after a stop).
  bool is_reasoning() const noexcept;

  // Whole-output operations. process_full and process_full_text end the
  // stream and return complete tool calls; classify_content_chunks reports,
  // per token, whether writing it produced answer content.
  FilterAggregatedResult process_full(const std::vector<std::string>& token_strings);
  FilterAggregatedResult process_full_text(std::string_view text);
  std::vector<bool> classify_content_chunks(const std::vector<std::string>& token_strings);

 private:
  // Feeds `text` (valid UTF-8 or not) to the engine and folds its items.
  FilterAggregatedResult write_text(std::string_view text);

  std::unique_ptr<filter::FilterState> state_;
  // The start of a character that write_bytes is waiting to see completed.
  std::string held_bytes_;
};

}  // namespace tessil
