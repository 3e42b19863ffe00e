// Value semantics of the result classes (py_results.hpp): equality by value,
// _asdict() and pickling.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py_results.hpp"

namespace orvane_py {

// The methods every result class has: _asdict() and __reduce__.
PyObject* result_asdict(PyObject* self, PyObject* unused);
PyObject* result_reduce(PyObject* self, PyObject* unused);

// Adds the module function `_result_from_dict(class_name, dict)` that pickled
// results are rebuilt with.
void add_result_from_dict(PyObject* module);

}  // namespace orvane_py
