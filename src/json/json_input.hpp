// Parsing JSON text that comes from callers: configuration text and the JSON
// texts inside requests (tool-call parameters, tool documents).
#pragma once

#include <string_view>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil::json {

// Deepest nesting of arrays and objects accepted; deeper input is refused
// rather than risking the stack in recursive writers and readers.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses exactly one JSON value (surrounding blanks allowed). Failures are
// ErrorKind::Json with the parser's message. A repeated object key keeps its
// first position and its last value.
Result<Json, TessilError> parse_json_text(std::string_view text);

// As parse_json_text, but an object that repeats a key is refused with
// "duplicate field `key`": configuration records must not be ambiguous.
Result<Json, TessilError> parse_config_json(std::string_view text);

}  // namespace tessil::json
