// The filter engine's steps, without the final fold.
//
// Filter::write_decoded is stream_write followed by aggregate; the
// whole-output operations (process_full, process_full_text,
// classify_content_chunks) combine these steps themselves. The handlers of
// the modes sit behind process_text (mode_handlers.hpp).
#pragma once

#include <string_view>
#include <vector>

#include "filter/filter_state.hpp"
#include "filter/result_fold.hpp"

namespace tessil::filter {

// Creates the engine state from options (token map with stops, flags, ...).
void stream_init(FilterState& state, const FilterOptions& options);

// The write algorithm for one decoded token; appends its items to `out`.
void stream_write(FilterState& state, std::string_view token, std::vector<FilterOutput>& out);

// The final flush: sets `stopped`, then hands all of `pending` to the current
// mode's handler with final = true (unless the mode is a stop mode).
void stream_flush(FilterState& state, std::vector<FilterOutput>& out);

// The keys the engine searches for (special tokens and stop sequences).
std::vector<std::string_view> stream_keys(const FilterState& state);

}  // namespace tessil::filter
