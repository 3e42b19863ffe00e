// Module initialisation of `orvane_tessil`.
//
// Registers, in this order, the classes PyFilterOptions, PyFilter,
// AccumulatedToolCall, FilterAggregatedResult and SearchQueryDelta, then the
// functions render_qrn3, render_qrn4, render_qrn5, parse_vision_generation and
// parse_truncated_vision_generation, the chat-completions functions and
// ChatCompletionStream, then ChatTemplate and render_chat_template, appending
// each name to __all__. The
// remaining result classes (FilterCitation, FilterToolParameter, Source) are
// reachable only through result attributes. The exception classes and
// __version__ are module attributes outside __all__.

#include "py_errors.hpp"
#include "py_filter.hpp"
#include "py_functions.hpp"
#include "py_logging.hpp"
#include "py_options.hpp"
#include "py_result_values.hpp"
#include "py_results.hpp"
#include "py_support.hpp"

namespace orvane_py {

namespace {

// Exercises the internal-failure boundary from the test suite.
PyObject* internal_failure_probe(PyObject*, PyObject*) {
  return guarded([]() -> PyObject* { throw std::logic_error("deliberate failure (probe)"); });
}

PyMethodDef g_probe_def = {"_internal_failure_probe", internal_failure_probe, METH_NOARGS,
                           "Raises the internal-failure exception; used by the tests."};

void add(py::module_& module, py::list& all, const char* name, PyObject* object) {
  py::object owned = py::reinterpret_steal<py::object>(checked(object));
  if (PyModule_AddObjectRef(module.ptr(), name, owned.ptr()) < 0) throw PythonError{};
  all.append(name);
}

void add_functions(py::module_& module, py::list& all, PyMethodDef* defs) {
  for (PyMethodDef* def = defs; def->ml_name != nullptr; ++def) {
    add(module, all, def->ml_name, PyCFunction_NewEx(def, module.ptr(), module.attr("__name__").ptr()));
  }
}

void initialise(py::module_& module) {
  module.doc() =
      "Prompt rendering, streaming output filtering and vision-output parsing for Quorin\n"
      "models.\n\n"
      "Render a prompt with render_qrn3/render_qrn4/render_qrn5, feed the model's decoded\n"
      "tokens to a PyFilter (PyFilter.qrn5() or PyFilter(PyFilterOptions()...)) and read the\n"
      "answer, reasoning, tool calls and citations from each FilterAggregatedResult. Vision\n"
      "outputs parse with parse_vision_generation.";
  py::list all;
  const ResultTypes& results = create_result_types();
  add(module, all, "PyFilterOptions", Py_NewRef(create_options_type()));
  add(module, all, "PyFilter", Py_NewRef(create_filter_type()));
  add(module, all, "AccumulatedToolCall", Py_NewRef(results.accumulated_tool_call));
  add(module, all, "FilterAggregatedResult", Py_NewRef(results.filter_aggregated_result));
  add(module, all, "SearchQueryDelta", Py_NewRef(results.search_query_delta));
  add_functions(module, all, render_function_defs());
  add_functions(module, all, vision_function_defs());
  register_chat_completions(module, all);
  add_chat_template(module.ptr(), all.ptr());
  module.attr("__all__") = all;

  create_internal_error_type(module.ptr());
  create_error_types(module.ptr());
  module.attr("__version__") = TESSIL_VERSION;
  py::object probe = py::reinterpret_steal<py::object>(
      checked(PyCFunction_NewEx(&g_probe_def, module.ptr(), module.attr("__name__").ptr())));
  module.attr("_internal_failure_probe") = probe;
  add_result_from_dict(module.ptr());
  install_logging(module.ptr());
}

}  // namespace

}  // namespace orvane_py

PYBIND11_MODULE(orvane_tessil, m) {
  try {
    orvane_py::initialise(m);
  } catch (const orvane_py::PythonError&) {
    // The Python error is set; pybind11 turns this into a failed import.
    throw pybind11::error_already_set();
  }
}
