// The filters of HTML text: forceescape, striptags, xmlattr (internal).
#pragma once

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// The value's text escaped, even when it is markup already.
Value forceescape(Renderer& r, const Value& input, CallArgs& args, int line);
// The text without comments and tags, white space runs made one blank,
// character references replaced.
Value striptags(Renderer& r, const Value& input, CallArgs& args, int line);
// xmlattr(autospace=true): a map as ` key="value"` attributes.
Value xmlattr(Renderer& r, const Value& input, CallArgs& args, int line);

}  // namespace tessil::jinja
