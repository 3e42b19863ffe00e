// The module functions: prompt rendering and vision-output parsing.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace orvane_py {

// Method definitions for the module, in registration order; static storage.
PyMethodDef* render_function_defs();  // render_qrn3, render_qrn4, render_qrn5
PyMethodDef* vision_function_defs();  // parse_vision_generation, parse_truncated_vision_generation

}  // namespace orvane_py
