#include "py_logging.hpp"

#include <string>

#include "py_support.hpp"
#include "tessil/log.hpp"

namespace orvane_py {

namespace {

// "orvane_tessil::parsing::citations_filter" -> "orvane_tessil.parsing.citations_filter"
std::string logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      name += '.';
      ++i;
    } else {
      name += target[i];
    }
  }
  return name;
}

int python_level(tessil::log::Level level) {
  switch (level) {
    case tessil::log::Level::Error: return 40;
    case tessil::log::Level::Warn: return 30;
    case tessil::log::Level::Info: return 20;
    case tessil::log::Level::Debug: return 10;
    case tessil::log::Level::Trace: return 5;
  }
  return 30;
}

bool interpreter_running() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsInitialized() && !Py_IsFinalizing();
#else
  return Py_IsInitialized() && !_Py_IsFinalizing();
#endif
}

// Called by the library, possibly from a thread that does not hold the
// interpreter lock (another host in the same process): take it first.
void python_sink(const tessil::log::Record& record) {
  if (!interpreter_running()) return;
  const PyGILState_STATE gil = PyGILState_Ensure();
  // A record may be written while an exception is being raised; keep it.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* result = nullptr;
  const std::string name = logger_name(record.target);
  if (PyObject* logging = PyImport_ImportModule("logging")) {
    if (PyObject* logger = PyObject_CallMethod(logging, "getLogger", "s", name.c_str())) {
      // The message is passed as the format with no arguments, so a '%' in
      // it is never interpreted.
      if (PyObject* message = new_str(record.message)) {
        result = PyObject_CallMethod(logger, "log", "iO", python_level(record.level), message);
        Py_DECREF(message);
      }
      Py_DECREF(logger);
    }
    Py_DECREF(logging);
  }
  if (result == nullptr) {
    // A failing handler must not change the filter's results; report it the
    // way Python reports errors that cannot propagate.
    PyErr_WriteUnraisable(nullptr);
  }
  Py_XDECREF(result);
  PyErr_Restore(type, value, traceback);
  PyGILState_Release(gil);
}

PyObject* remove_sink(PyObject*, PyObject*) {
  tessil::log::clear_sink();
  Py_RETURN_NONE;
}

PyMethodDef g_remove_sink_def = {"_remove_log_sink", remove_sink, METH_NOARGS,
                                 "Stops routing library log records to Python logging."};

}  // namespace

void install_logging(PyObject*) {
  py::module_ logging = py::module_::import("logging");
  logging.attr("getLogger")("orvane_tessil").attr("addHandler")(logging.attr("NullHandler")());
  // The sink must be gone before the interpreter is: a record written later
  // (by another host in the process) would otherwise reach a dead interpreter.
  py::object remover = py::reinterpret_steal<py::object>(
      checked(PyCFunction_NewEx(&g_remove_sink_def, nullptr, nullptr)));
  py::module_::import("atexit").attr("register")(remover);
  tessil::log::set_sink(&python_sink);
}

}  // namespace orvane_py
