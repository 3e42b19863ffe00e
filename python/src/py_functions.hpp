// The module functions: prompt rendering and vision-output parsing.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <pybind11/pybind11.h>

namespace orvane_py {

// Method definitions for the module, in registration order; static storage.
PyMethodDef* render_function_defs();  // render_qrn3, render_qrn4, render_qrn5
PyMethodDef* vision_function_defs();  // parse_vision_generation, parse_truncated_vision_generation
// render_chat_completions, chat_completion_from_output, ChatCompletionStream
void register_chat_completions(pybind11::module_& module, pybind11::list& all);
// ChatTemplate and render_chat_template (py_chat_template.cpp)
void add_chat_template(PyObject* module, PyObject* all);

}  // namespace orvane_py
