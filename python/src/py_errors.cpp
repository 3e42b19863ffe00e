/*
 * Creates the module's four exception classes at import and hands them out through the accessors,
 * which return plain ValueError until create_error_types has run. Creation order matters:
 * TemplateError takes RenderError as its base, so RenderError must exist first.
 * raise_template_error builds a TemplateError instance, fills in the position it knows and sets it
 * as the pending error. retype_value_error swaps a pending plain ValueError for a chosen class and
 * keeps the message. Each raising path leaves a Python error set and throws PythonError.
 */
#include "py_errors.hpp"

#include "py_support.hpp"

namespace orvane_py {

namespace {

// Null until create_error_types runs.
PyObject* g_config_error = nullptr;
PyObject* g_render_error = nullptr;
PyObject* g_template_error = nullptr;
PyObject* g_vision_error = nullptr;

// The class's Python name carries the module prefix, while the module attribute uses the bare
// name: "ConfigError" is added as ConfigError and reports itself as orvane_tessil.ConfigError.
PyObject* create(PyObject* module, const char* name, const char* doc, PyObject* base, PyObject* dict) {
  const std::string qualified = std::string("orvane_tessil.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, dict);
  if (type == nullptr) throw PythonError{};
  // The module keeps its own reference; ours lives as long as the process.
  if (PyModule_AddObjectRef(module, name, type) < 0) throw PythonError{};
  return type;
}

}  // namespace

// Before the classes exist, a caller still raises a ValueError rather than passing a null type.
PyObject* config_error_type() { return g_config_error ? g_config_error : PyExc_ValueError; }
PyObject* render_error_type() { return g_render_error ? g_render_error : PyExc_ValueError; }
PyObject* template_error_type() { return g_template_error ? g_template_error : PyExc_ValueError; }
PyObject* vision_error_type() { return g_vision_error ? g_vision_error : PyExc_ValueError; }

void create_error_types(PyObject* module) {
  g_config_error = create(module, "ConfigError",
                          "A request or option value that cannot be read (\"Invalid config: ...\",\n"
                          "\"Invalid messages: ...\"). A ValueError.",
                          PyExc_ValueError, nullptr);
  g_render_error = create(module, "RenderError",
                          "A request that renders to no prompt, e.g. one that breaks a validation\n"
                          "rule (\"Render error: ...\"). A ValueError.",
                          PyExc_ValueError, nullptr);
  // Class-level defaults, so an instance whose position is unknown still has all three attributes,
  // reading None.
  py::dict template_attrs;
  template_attrs["line"] = py::none();
  template_attrs["column"] = py::none();
  template_attrs["name"] = py::none();
  // Its base is g_render_error, which must already be created above.
  g_template_error = create(module, "TemplateError",
                            "A Liquid or Jinja template that fails to parse or render. A RenderError\n"
                            "(so a ValueError); `line`, `column` and `name` say where in which template\n"
                            "the engine failed (each None when it does not know).",
                            g_render_error, template_attrs.ptr());
  g_vision_error = create(module, "VisionError",
                          "A vision output that cannot be parsed. A ValueError.", PyExc_ValueError, nullptr);
}

// The instance is built first and then raised, so its attributes are set before the error is
// pending; a line of 0, for example, leaves `line` at the class default None.
void raise_template_error(const std::string& message, const tessil::TemplatePosition& at) {
  py::object text = py::reinterpret_steal<py::object>(checked(new_str(message)));
  py::object error = py::reinterpret_steal<py::object>(checked(PyObject_CallOneArg(template_error_type(), text.ptr())));
  auto set = [&](const char* attribute, PyObject* value) {
    // `held` owns the new value, so it is released on every way out of the lambda, including a
    // failed setattr.
    py::object held = py::reinterpret_steal<py::object>(checked(value));
    if (PyObject_SetAttrString(error.ptr(), attribute, held.ptr()) < 0) throw PythonError{};
  };
  if (at.line > 0) set("line", PyLong_FromLong(at.line));
  if (at.column > 0) set("column", PyLong_FromLong(at.column));
  if (!at.name.empty()) set("name", new_str(at.name));
  PyErr_SetObject(template_error_type(), error.ptr());
  throw PythonError{};
}

// Only an exact ValueError is replaced; a subclass or any other pending exception propagates
// unchanged.
void retype_value_error(PyObject* type) {
  PyObject* pending = PyErr_Occurred();
  if (pending == nullptr || pending != PyExc_ValueError) throw PythonError{};
  PyObject *exc_type, *value, *traceback;
  PyErr_Fetch(&exc_type, &value, &traceback);
  // Normalizing makes `value` an exception instance, so str() gives its message rather than a raw
  // argument.
  PyErr_NormalizeException(&exc_type, &value, &traceback);
  py::object message = py::reinterpret_steal<py::object>(value ? PyObject_Str(value) : nullptr);
  Py_XDECREF(exc_type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  if (!message) throw PythonError{};
  PyErr_SetObject(type, message.ptr());
  throw PythonError{};
}

}  // namespace orvane_py
