// Joining the results of two filter steps into the one result a C call
// hands back (a flush that first hands over an unfinished character).
#pragma once

#include "tessil/filter_types.hpp"

namespace tessil::ffi {

// Folds `later` into `earlier` as the filter folds one call's fragments:
// texts are concatenated, tool calls of the same index merged (arguments
// appended, a non-empty id or name replacing the earlier one, a parameter
// fragment continuing the last parameter when it has the same name) and kept
// sorted by index, citations and search-query fragments appended in order.
void append_result(FilterAggregatedResult& earlier, FilterAggregatedResult&& later);

}  // namespace tessil::ffi
