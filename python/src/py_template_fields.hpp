// The additional_template_fields dict of a render config converted straight
// into Jinja engine values (see src/prompt/request/template_field_values.hpp),
// skipping JSON like the rest of the config (py_config_node.hpp).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "prompt/request/template_field_values.hpp"

namespace orvane_py {

// The fields of the dict `fields`, or null (no Python error left set) when
// a value is one the JSON conversion (py_json.hpp) refuses: the caller then
// converts the config to JSON, which raises that conversion's exact error.
// Accepts and converts exactly what the JSON conversion followed by the
// engine's conversion of JSON would. The result borrows the texts of the str
// objects and keeps a reference to each, so it must be released with the
// interpreter lock held.
std::shared_ptr<tessil::TemplateFieldValues> template_field_values(PyObject* fields);

}  // namespace orvane_py
