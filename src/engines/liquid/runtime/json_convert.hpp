// Conversion of the JSON render context into Liquid values.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "engines/liquid/runtime/value.hpp"
#include "tessil/result.hpp"

namespace tessil::liquid {

// Converts a JSON value. Fails (with a message) on an unsigned integer above
// the signed 64-bit range, which Liquid integers cannot hold, and on nesting
// deeper than the context depth limit.
Result<Value, std::string> from_json(const nlohmann::ordered_json& json);

}  // namespace tessil::liquid
