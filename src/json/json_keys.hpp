// Objects that repeat a key: the one place that finds and merges them.
//
// JSON objects here are ordered (a vector of members), so nothing stops one
// from holding a key twice. The readers settle such objects as nlohmann's
// ordered_json parser does: the key keeps the position of its first
// appearance and takes the value of its last one. Configuration records
// refuse them instead (parse_config_json).
#pragma once

#include "tessil/chat.hpp"

namespace tessil::json {

// True when two members of `members` share a key.
bool has_repeated_key(const Json::object_t& members);

// Merges the members that repeat a key: first position, last value.
void merge_repeated_keys(Json::object_t& members);

}  // namespace tessil::json
