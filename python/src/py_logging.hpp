// Routes the library's log records to Python's `logging`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace orvane_py {

// Installs the sink and puts a NullHandler on the "orvane_tessil" logger, so
// that records reach Python logging but, unless the application configures a
// handler, are printed nowhere. The sink is removed when the interpreter
// exits.
void install_logging(PyObject* module);

}  // namespace orvane_py
