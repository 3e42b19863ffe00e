// Value semantics of the result classes: equality by value, _asdict() and
// pickling.
//
// A result is a plain record, so two results are equal when their records
// are; _asdict() gives the same record as nested dicts and lists (what
// json.dumps takes); pickling goes through that dict and rebuilds the record
// with the module's _result_from_dict, since the classes have no constructor.
#include "py_result_values.hpp"

#include <cstring>
#include <string>
#include <utility>

#include <pybind11/stl.h>

#include "py_support.hpp"

namespace orvane_py {
namespace {

// Matches exact classes only, by comparing the pointer with the six types in ResultTypes; lists
// and every other value fall through to plain's other branches.
bool is_result_type(const ResultTypes& types, PyTypeObject* type) {
  return type == types.accumulated_tool_call || type == types.filter_aggregated_result ||
         type == types.search_query_delta || type == types.filter_citation ||
         type == types.filter_tool_parameter || type == types.source;
}

// A getter's value with nested results turned into dicts.
py::object plain(const ResultTypes& types, py::object value);

py::dict dict_of(const ResultTypes& types, PyObject* self) {
  py::dict out;
  // Walks the class's getter table up to its null-named terminator, so the keys come out in the
  // attributes' declared order, the same order repr() shows.
  for (PyGetSetDef* def = Py_TYPE(self)->tp_getset; def != nullptr && def->name != nullptr; ++def) {
    // A getter hands back a new reference, so the object takes it over without a further
    // increment.
    py::object value = py::reinterpret_steal<py::object>(checked(def->get(self, def->closure)));
    out[def->name] = plain(types, std::move(value));
  }
  return out;
}

// Recurses through results and lists only. For example, an aggregated result's tool_calls becomes
// a list of dicts, and each dict's processed_params is again a list of dicts. Strings, ints, bools
// and None come back unchanged.
py::object plain(const ResultTypes& types, py::object value) {
  if (is_result_type(types, Py_TYPE(value.ptr()))) return dict_of(types, value.ptr());
  if (PyList_Check(value.ptr())) {
    py::list out;
    for (py::handle item : value) out.append(plain(types, py::reinterpret_borrow<py::object>(item)));
    return out;
  }
  return value;
}

// ---- rebuilding records from dicts (the inverse of _asdict) ----

template <class T>
T field(const py::dict& d, const char* name) {
  // A missing key raises value_error naming the field. A present key of the wrong type fails in
  // cast instead. result_from_dict rewords both the same way.
  if (!d.contains(name)) throw py::value_error(std::string("missing field '") + name + "'");
  return d[name].cast<T>();
}

tessil::FilterToolParameter parameter_from(const py::dict& d) {
  return {field<std::string>(d, "name"), field<std::string>(d, "value_delta")};
}

tessil::Source source_from(const py::dict& d) {
  return {field<std::uint64_t>(d, "tool_call_index"), field<std::vector<std::uint64_t>>(d, "tool_result_indices"),
          field<std::vector<std::string>>(d, "document_ids")};
}

// Each element of the named list must itself be a dict in _asdict() form, and it is rebuilt with
// `from`; for example, source_from rebuilds a citation's sources.
template <class T, class From>
std::vector<T> list_from(const py::dict& d, const char* name, From from) {
  std::vector<T> out;
  for (py::handle item : field<py::list>(d, name)) out.push_back(from(item.cast<py::dict>()));
  return out;
}

tessil::FilterCitation citation_from(const py::dict& d) {
  return {field<std::uint64_t>(d, "start_index"), field<std::uint64_t>(d, "end_index"),
          field<std::string>(d, "text"), list_from<tessil::Source>(d, "sources", source_from),
          field<bool>(d, "is_thinking")};
}

tessil::SearchQueryDelta query_from(const py::dict& d) {
  return {field<std::uint64_t>(d, "index"), field<std::string>(d, "text")};
}

tessil::AccumulatedToolCall tool_call_from(const py::dict& d) {
  return {field<std::uint64_t>(d, "index"), field<std::string>(d, "id"), field<std::string>(d, "name"),
          field<std::string>(d, "arguments"),
          list_from<tessil::FilterToolParameter>(d, "processed_params", parameter_from)};
}

tessil::FilterAggregatedResult aggregated_from(const py::dict& d) {
  // content and reasoning may be None, which pybind11's optional caster turns into an empty
  // optional; this mirrors optional_str on the way out.
  return {field<std::optional<std::string>>(d, "content"), field<std::optional<std::string>>(d, "reasoning"),
          list_from<tessil::AccumulatedToolCall>(d, "tool_calls", tool_call_from),
          list_from<tessil::FilterCitation>(d, "citations", citation_from),
          list_from<tessil::SearchQueryDelta>(d, "search_queries", query_from)};
}

// Expects the bare class name that result_reduce sends, for example 'Source' rather than
// 'orvane_tessil.Source'.
PyObject* result_from_dict(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* name = nullptr;
    PyObject* state = nullptr;
    // The "sO!" format requires a str and a dict (subclasses included). On a mismatch the parser
    // has already set TypeError.
    if (!PyArg_ParseTuple(args, "sO!:_result_from_dict", &name, &PyDict_Type, &state)) return nullptr;
    const py::dict d = py::reinterpret_borrow<py::dict>(state);
    const std::string type(name);
    // Only cast and value errors from the field readers are reworded here; both become ValueError
    // with the class name prefixed.
    try {
      if (type == "FilterAggregatedResult") return wrap_record(aggregated_from(d));
      if (type == "AccumulatedToolCall") return wrap_record(tool_call_from(d));
      if (type == "FilterCitation") return wrap_record(citation_from(d));
      if (type == "Source") return wrap_record(source_from(d));
      if (type == "SearchQueryDelta") return wrap_record(query_from(d));
      if (type == "FilterToolParameter") return wrap_record(parameter_from(d));
    } catch (const py::cast_error& e) {
      PyErr_Format(PyExc_ValueError, "cannot rebuild %s: %s", name, e.what());
      return nullptr;
    } catch (const py::value_error& e) {
      PyErr_Format(PyExc_ValueError, "cannot rebuild %s: %s", name, e.what());
      return nullptr;
    }
    // Reached only when no name matched, since every match returns.
    PyErr_Format(PyExc_ValueError, "not a result class: %s", name);
    return nullptr;
  });
}

PyMethodDef g_result_from_dict_def = {
    "_result_from_dict", result_from_dict, METH_VARARGS,
    "Rebuilds a result object from its _asdict() form; used by pickle."};

}  // namespace

PyObject* result_asdict(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* { return dict_of(result_types(), self).release().ptr(); });
}

PyObject* result_reduce(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    // The module is imported on each call, so pickling needs orvane_tessil to be importable. The
    // function fetched is the one add_result_from_dict installed.
    py::object restore = py::module_::import("orvane_tessil").attr("_result_from_dict");
    const char* name = Py_TYPE(self)->tp_name;
    // tp_name holds 'orvane_tessil.Source'; the part after the last dot, 'Source', is the name
    // result_from_dict matches.
    if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
    py::tuple args = py::make_tuple(py::str(name), dict_of(result_types(), self));
    // This (callable, args) pair makes unpickling call _result_from_dict('Source', {...}).
    return py::make_tuple(restore, args).release().ptr();
  });
}

void add_result_from_dict(PyObject* module) {
  // Binding the module as self makes it the first C argument, which result_from_dict ignores.
  py::object function = py::reinterpret_steal<py::object>(
      checked(PyCFunction_NewEx(&g_result_from_dict_def, module, nullptr)));
  // AddObjectRef takes its own reference, so `function` still drops ours when it leaves scope.
  if (PyModule_AddObjectRef(module, "_result_from_dict", function.ptr()) < 0) throw PythonError{};
}

}  // namespace orvane_py
