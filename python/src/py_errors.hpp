// The module's ValueError subclasses, so that callers can tell a bad request
// from a broken template or a bad vision output without reading messages:
//
//   ConfigError    a value that cannot be read as the request or options
//   RenderError    a request that renders to no prompt (validation rules)
//   TemplateError  a Liquid or Jinja template that fails to parse or render;
//                  subclass of RenderError, with the template `line`,
//                  `column` and `name` (each None when not known)
//   VisionError    a vision output that cannot be parsed
//
// All derive from ValueError, which the module raised for each of these
// before they existed, so `except ValueError` keeps working.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "tessil/error.hpp"

namespace orvane_py {

PyObject* config_error_type();
PyObject* render_error_type();
PyObject* template_error_type();
PyObject* vision_error_type();

// Creates the classes and adds them to the module (not to __all__, which
// lists the module's operations and records only).
void create_error_types(PyObject* module);

// Raises TemplateError with `message` and the engine's position as its
// `line`, `column` and `name` (None where the engine gave none: a line or
// column of 0, an empty name); throws PythonError.
[[noreturn]] void raise_template_error(const std::string& message, const tessil::TemplatePosition& at);

// Replaces a pending plain ValueError with `type` and the same message (the
// value converters raise ValueError before they know which request they
// read); any other pending exception is left alone. Throws PythonError.
[[noreturn]] void retype_value_error(PyObject* type);

}  // namespace orvane_py
