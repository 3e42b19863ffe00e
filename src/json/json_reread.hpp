// What a JSON value reads back as after a trip through its own text.
//
// The prepared request used to carry tool calls and tool results as JSON
// text that the Jinja conversion parsed again. Building the converted value
// directly must give exactly what that parse gave; this is the one place that
// knows how the trip changes a value.
#pragma once

#include <cstddef>

#include "tessil/chat.hpp"

namespace tessil::json {

// Turns `value` into what parse_json_text returns for the JSON text that
// dump_compact (or dump_python_style) writes for it: non-negative
// signed integers become unsigned ones, and non-finite numbers, binary and
// discarded values become null; everything else reads back as it was.
//
// Returns false when only the parser can tell the outcome, which then is a
// failure or a merge: a string or key that is not valid UTF-8, an object that
// repeats a key, or arrays and objects nested more than `max_depth` levels.
// `value` may then be partly rewritten, but its JSON text is the same as
// before: every rewrite above keeps the text.
bool reread_in_place(Json& value, std::size_t max_depth);

}  // namespace tessil::json
