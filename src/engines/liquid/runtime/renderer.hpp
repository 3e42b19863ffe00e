// Renders a parsed template with a context of top-level variables.
#pragma once

#include <cstdint>
#include <string>

#include "engines/liquid/limits.hpp"
#include "engines/liquid/syntax/ast.hpp"
#include "engines/liquid/runtime/value.hpp"
#include "tessil/result.hpp"

namespace tessil::liquid {

struct RenderError {
  std::string message;
  int line = 1;
};

// `context` is the object of top-level variables (nil for none).
Result<std::string, RenderError> render_template(const Block& body, const Value& context,
                                                 const Limits& limits = {});

}  // namespace tessil::liquid
