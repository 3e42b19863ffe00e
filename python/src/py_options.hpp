// PyFilterOptions: the immutable-from-Python options builder.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "tessil/filter.hpp"

namespace orvane_py {

PyTypeObject* create_options_type();
PyTypeObject* options_type();

// Precondition: PyObject_TypeCheck(object, options_type()).
const tessil::FilterOptions& options_of(PyObject* object);

}  // namespace orvane_py
