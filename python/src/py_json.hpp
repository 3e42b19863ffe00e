// Python values to JSON values, for the configuration readers.
//
// A chat request or a filter option arrives as plain Python data; it is
// converted into one JSON tree and then read by the same readers as every
// other host, so that all hosts accept and refuse exactly the same values.
// A render config is walked by the same rules into the library's value tree
// instead (py_value_tree.hpp), which accepts and refuses as this does.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "tessil/chat.hpp"

namespace orvane_py {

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

// Raises the error to_json raises for `value`, which a walk under JSON's
// rules has refused: `prefix`, the reason, and " at " where it happened from
// `root` on (found by walking `value` again, keeping the path).
[[noreturn]] void raise_refused(PyObject* value, const char* prefix, const char* root);

}  // namespace orvane_py
