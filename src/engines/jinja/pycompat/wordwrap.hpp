// The wordwrap filter (internal).
#pragma once

#include "engines/jinja/value/call_args.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

class RenderScope;

// wordwrap(width=79, break_long_words=true, wrapstring=none,
// break_on_hyphens=true): the text's lines wrapped to `width` characters.
Value wordwrap(RenderScope& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
