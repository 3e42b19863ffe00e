// PyFilter: the streaming filter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace orvane_py {

PyTypeObject* create_filter_type();

}  // namespace orvane_py
