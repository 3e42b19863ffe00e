// JSON text helpers shared by the renderer and the Jinja environment.
//
// "Python-style JSON" is compact JSON with one blank after each comma and
// colon outside strings, the look of Python's json.dumps defaults. Strings are
// escaped minimally: only the quote, the backslash and control characters;
// the slash, U+007F and non-ASCII characters are written as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessil::json {

// Inserts one blank after every comma and colon that lies outside a JSON
// string of the compact JSON `compact`. Never alters or removes characters.
std::string add_json_spacing(std::string_view compact);

// Appends `text` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view text);

// `text` written as a JSON string literal without its surrounding quotes.
std::string json_escape_inner(std::string_view text);

// Appends a double the way Python's repr writes it: the shortest text that
// reads back to the same value, integral values keeping ".0", exponent form
// below 1e-4 and from 1e16 ("1e-05", "1e+16"). Non-finite values are written
// as "null" (JSON has no spelling for them).
void append_python_float(std::string& out, double value);
// The same written at `out`, which has room for kPythonFloatMax bytes;
// returns the end of the text.
inline constexpr std::size_t kPythonFloatMax = 32;
char* write_python_float(char* out, double value);

// Compact JSON of `value` with the escaping above (no blanks at all).
std::string dump_compact(const nlohmann::ordered_json& value);

// dump_compact followed by add_json_spacing.
inline std::string dump_python_style(const nlohmann::ordered_json& value) {
  return add_json_spacing(dump_compact(value));
}

}  // namespace tessil::json
