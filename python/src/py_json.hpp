// Python values to JSON values, for the configuration readers.
//
// A chat request or a filter option arrives as plain Python data; it is
// converted into one JSON tree and then read by the same readers as every
// other host, so that all hosts accept and refuse exactly the same values.
// A render config is read without the tree when it can be
// (py_config_node.hpp, py_template_fields.hpp, both accepting and refusing
// as this does), and through it otherwise, which gives its errors.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "tessil/chat.hpp"

namespace orvane_py {

// The deepest nesting to_json accepts (that of the JSON text reader).
inline constexpr int kJsonMaxDepth = 128;

// Converts a JSON-like value: dict (str keys only), list, tuple, str, int,
// float, bool and None. Every failure raises an exception whose text starts
// with `prefix` (e.g. "Invalid config: ") and ends with where it happened,
// from `root` on (" at messages[0].content"; root "" for a config dict whose
// keys start the path, "messages" for a bare list of messages):
//   - TypeError for an object that is not JSON-like (a set, bytes, ...);
//   - ValueError for a dict key that is not a str, a NaN or infinite float,
//     an int outside the 64-bit range, or nesting deeper than 128 levels
//     (which also stops reference cycles).
tessil::Json to_json(PyObject* value, const char* prefix, const char* root = "");

// Converts `value` as to_json does when it sits `depth` levels below the
// value to_json was given. False, with no Python error left set, for any
// value to_json would refuse.
bool to_json_at(PyObject* value, int depth, tessil::Json& out);

}  // namespace orvane_py
