// JSON texts inside C render requests. The C structures cannot say "absent"
// for a malformed object, so such a text reads as nothing and the caller's
// request renders as if the field had not been given.
#pragma once

#include <optional>

#include "tessil/chat.hpp"

namespace tessil::ffi {

// The object held by `text` (decoded leniently as UTF-8), or nothing when
// `text` is NULL, is not exactly one JSON value, nests deeper than
// json::kMaxJsonDepth levels, or holds a value other than an object.
std::optional<Json> read_json_object(const char* text);

// read_json_object, with nothing turned into an empty object.
Json read_json_object_or_empty(const char* text);

}  // namespace tessil::ffi
