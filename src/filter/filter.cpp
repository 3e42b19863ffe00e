// Filter: a FilterState driven by the engine, each call folded into one
// result; raw token bytes are joined into characters here before the engine.
#include "tessil/filter.hpp"

#include "filter/stream.hpp"
#include "filter/filter_state.hpp"
#include "unicode/utf8.hpp"

namespace tessil {

Filter::Filter(const FilterOptions& options) : state_(std::make_unique<filter::FilterState>()) {
  filter::stream_init(*state_, options);
}

Filter::~Filter() = default;
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

// A moved-from filter behaves as a stopped one. Inlined into both writes: a
// call per token more costs the C interface's write measurably.
[[gnu::always_inline]] inline FilterAggregatedResult Filter::write_text(std::string_view text) {
  if (!state_) return {};
  auto& outputs = state_->scratch_outputs;  // reused: its capacity survives the fold
  outputs.clear();
  filter::stream_write(*state_, text, outputs);
  FilterAggregatedResult result = filter::aggregate(std::move(outputs));
  outputs.clear();
  return result;
}

FilterAggregatedResult Filter::write_decoded(std::string_view token) {
  if (!held_bytes_.empty()) return write_bytes(token, PartialChar::Replace);
  return write_text(token);
}

FilterAggregatedResult Filter::write_bytes(std::string_view bytes, PartialChar tail) {
  if (!state_) return {};
  if (!held_bytes_.empty()) {
    std::string joined = std::move(held_bytes_);
    held_bytes_.clear();
    joined.append(bytes);
    return write_bytes(joined, tail);
  }
  const std::size_t kept = tail == PartialChar::Hold ? utf8::incomplete_tail_length(bytes) : 0;
  if (kept != 0) held_bytes_.assign(bytes.substr(bytes.size() - kept));
  return write_text(utf8::decode_lossy(bytes.substr(0, bytes.size() - kept)));
}

FilterAggregatedResult Filter::flush_partials() {
  if (!state_) return {};
  auto& outputs = state_->scratch_outputs;
  outputs.clear();
  if (!held_bytes_.empty()) {
    // A character still unfinished at the end is one invalid subpart, handed
    // over as U+FFFD before the engine releases what it holds; both steps
    // fold into the one result.
    filter::stream_write(*state_, utf8::decode_lossy(held_bytes_), outputs);
    held_bytes_.clear();
  }
  filter::stream_flush(*state_, outputs);
  FilterAggregatedResult result = filter::aggregate(std::move(outputs));
  outputs.clear();
  return result;
}

bool Filter::is_reasoning() const noexcept { return state_ && state_->current_mode == FilterMode::Reasoning; }

}  // namespace tessil
