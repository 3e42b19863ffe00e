// The one nesting limit of JSON in the library.
//
// JSON reaches the library from callers (requests, C and Python hosts) and
// from the model (tool-call arguments). Every reader refuses arrays and
// objects nested deeper than this, so no recursive reader, writer or
// converter behind them ever has to go further.
#pragma once

#include <cstddef>

namespace tessil::json {

inline constexpr std::size_t kMaxJsonDepth = 128;

}  // namespace tessil::json
