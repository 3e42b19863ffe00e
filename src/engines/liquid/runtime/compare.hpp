// The comparison operators of conditions.
#pragma once

#include <string>

#include "engines/liquid/syntax/ast.hpp"
#include "engines/liquid/runtime/value.hpp"
#include "tessil/result.hpp"

namespace tessil::liquid {

// Applies `op` (not None). Ordering compares numbers with numbers and
// strings with strings (bytewise); with nil on either side it is false, and
// any other mix is an error.
Result<bool, std::string> compare(const Value& left, CompareOp op, const Value& right);

}  // namespace tessil::liquid
