// Numbers as the math filters see them.
#pragma once

#include "engines/liquid/runtime/value.hpp"

namespace tessil::liquid {

// Converts a filter operand to an integer or a float: numbers stay as they
// are; a string that is (after trimming) digits, a point and digits becomes a
// float; any other string reads its leading integer (sign, digits, single
// underscores between digits), 0 when there is none; every other value is 0.
Value to_number(const Value& v);

// Reads an integer argument (numbers truncate, strings must be integers).
Result<std::int64_t, std::string> to_integer(const Value& v);

}  // namespace tessil::liquid
