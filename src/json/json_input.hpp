// Parsing JSON text that comes from callers: configuration text and the JSON
// texts inside requests (tool-call parameters, tool documents).
#pragma once

#include <string_view>

#include "json/json_limits.hpp"
#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil::json {

// Parses exactly one JSON value (surrounding blanks allowed), nested no
// deeper than kMaxJsonDepth. Failures are ErrorKind::Json with the parser's
// message. A repeated object key keeps its first position and its last value.
Result<Json, TessilError> parse_json_text(std::string_view text);

// As parse_json_text, but an object that repeats a key is refused with
// "duplicate field `key`": configuration records must not be ambiguous.
Result<Json, TessilError> parse_config_json(std::string_view text);

}  // namespace tessil::json
