// The wordwrap filter (internal).
#pragma once

#include "engines/jinja/runtime/builtins.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

// wordwrap(width=79, break_long_words=true, wrapstring=none,
// break_on_hyphens=true): the text's lines wrapped to `width` characters.
Value wordwrap(Renderer& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
