// The keyword-only `limits` argument of the rendering functions: a dict of
// JinjaLimits fields, each optional, read into the library's record.
#pragma once

#include <pybind11/pybind11.h>

#include "tessil/jinja_limits.hpp"

namespace orvane_py {

// Refuses more than `positional` positional arguments (TypeError "f() takes
// at most N positional argument(s) (M given)"), so that `limits` can only be
// passed by keyword.
void keyword_only_after(const char* function, Py_ssize_t nargs, Py_ssize_t positional);

// `value` may be NULL or None (the defaults). Not a dict: TypeError; an
// unknown key, or a value that is not an int from 0 to 2**64-1: ValueError
// "Invalid limits: ..." saying which key and why.
tessil::JinjaLimits limits_argument(PyObject* value, const char* function);

}  // namespace orvane_py
