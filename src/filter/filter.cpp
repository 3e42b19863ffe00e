// Filter: a FilterState driven by the engine, each call folded into one result.
#include "tessil/filter.hpp"

#include "filter/stream.hpp"
#include "filter/filter_state.hpp"

namespace tessil {

Filter::Filter(const FilterOptions& options) : state_(std::make_unique<filter::FilterState>()) {
  filter::stream_init(*state_, options);
}

Filter::~Filter() = default;
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

// A moved-from filter behaves as a stopped one.
FilterAggregatedResult Filter::write_decoded(std::string_view token) {
  if (!state_) return {};
  auto& outputs = state_->scratch_outputs;  // reused: its capacity survives the fold
  outputs.clear();
  filter::stream_write(*state_, token, outputs);
  FilterAggregatedResult result = filter::aggregate(std::move(outputs));
  outputs.clear();
  return result;
}

FilterAggregatedResult Filter::flush_partials() {
  if (!state_) return {};
  auto& outputs = state_->scratch_outputs;
  outputs.clear();
  filter::stream_flush(*state_, outputs);
  FilterAggregatedResult result = filter::aggregate(std::move(outputs));
  outputs.clear();
  return result;
}

bool Filter::is_reasoning() const noexcept { return state_ && state_->current_mode == FilterMode::Reasoning; }

}  // namespace tessil
