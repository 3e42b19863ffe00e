// PyFilter: the streaming filter.
#pragma once

#include <Python.h>

namespace orvane_py {

PyTypeObject* create_filter_type();

}  // namespace orvane_py
