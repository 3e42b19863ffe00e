// Text forms of values: what `{{ }}` prints, what string filters see, and the
// inspect form used for objects (`{"a"=>1}`), all as the reference Liquid
// implementation prints them.
#pragma once

#include <string>

#include "engines/liquid/runtime/value.hpp"

namespace tessil::liquid {

// Appends what `{{ v }}` prints: nil prints nothing, arrays print their
// elements concatenated (nested arrays flattened), objects their inspect form.
void append_output(std::string& out, const Value& v);

// The string a string filter works on: like the output form, except that an
// array becomes its inspect form.
std::string to_text(const Value& v);

// Appends the inspect form (`[1, "a", nil]`, `{"k"=>true}`).
void append_inspect(std::string& out, const Value& v);

// Appends a double the way the reference prints floats: shortest round-trip
// digits, "2.0", "0.1", "1.0e+20", "1.0e-05", "Infinity", "NaN".
void append_float(std::string& out, double d);

}  // namespace tessil::liquid
