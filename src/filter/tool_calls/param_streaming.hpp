// Parameter streaming of JSON tool actions (stream_processed_params).
//
// Instead of raw arguments text, each parameter of the "parameters" object
// is published as one update announcing its name, then updates carrying its
// value's JSON text in pieces. White space around values is never part of
// an update; white space at the end of a published piece is consumed
// without being published (so a piece boundary right after a space inside a
// string value drops that space).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "filter/tool_calls/tool_output.hpp"
#include "filter/result_fold.hpp"

namespace tessil::filter {

struct FilterState;

// One step of the parameter states (InParamName, AfterParamName,
// InParamValue, BeforeParamName) over `rest`.
ParseStep step_parameters(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out);

// Publishes `piece` trimmed as a value update of the current parameter.
// Returns the whole length of the piece when something was published, 0 when
// the trimmed piece is empty or tool actions are not streamed.
std::size_t emit_value_delta(FilterState& state, std::string_view piece, std::vector<FilterOutput>& out);

}  // namespace tessil::filter
