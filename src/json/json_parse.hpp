// A fast reader for the small JSON texts inside chat requests.
//
// Builds the same nlohmann::ordered_json value that nlohmann's own parser
// builds, at a fraction of its cost, but only for texts it is sure to read
// exactly as nlohmann does. Everything else (errors of any kind, nesting
// deeper than allowed, numbers that need special care) is declined, and the
// caller falls back to nlohmann, which then also words the error.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessil::json {

// Deepest nesting fast_parse ever follows, whatever the caller allows: it
// reads recursively, and this keeps its stack use small on any thread.
inline constexpr std::size_t kFastParseDepthCap = 256;

// Parses exactly one JSON value surrounded by optional JSON blanks (space,
// tab, line feed, carriage return). Returns the value nlohmann's
// ordered_json parser would return for `text` (same types per node:
// non-negative integers that fit 64 bits unsigned, negative ones that fit 64
// bits signed, every other number a double; a repeated key keeps its first
// position and its last value), or nullopt when the text is not valid JSON,
// nests arrays and objects deeper than `max_depth` (or kFastParseDepthCap),
// or holds a number whose double conversion over- or underflows.
// `saw_repeated_key`, when given, is set when some object repeated a key
// (for readers that refuse such objects).
std::optional<nlohmann::ordered_json> fast_parse(std::string_view text, std::size_t max_depth,
                                                 bool* saw_repeated_key = nullptr);

}  // namespace tessil::json
