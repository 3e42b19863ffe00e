/*
 * Defines the six read-only Python classes that each hold one filter record. create_result_types
 * builds them with PyType_FromSpec and caches them in g_types. Each object is a Holder: the Python
 * header followed by the C++ record, which wrap constructs in place. Attribute reads go through
 * per-class getter tables; each read converts one field into fresh Python values and copies nested
 * records into new objects of their own class. The same tables drive repr() here and _asdict() and
 * pickling in py_result_values. Equality compares the records themselves. create_result_types must
 * run before any wrap, since wrap takes its type pointers from g_types.
 */
#include "py_results.hpp"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "py_result_values.hpp"
#include "py_support.hpp"

namespace orvane_py {

namespace {

// Filled by create_result_types. Every wrap, nested getter and is_result_type check reads its type
// pointers from here, so they are null until that call.
ResultTypes g_types;

// Layout shared by all result objects: the basicsize is sizeof(Holder), and record is placed after
// the header by wrap.
template <class Record>
struct Holder {
  PyObject_HEAD
  Record record;
};

// Valid only for an object of Record's own class. The slots and getters of each type are
// instantiated with that same Record, which keeps this true.
template <class Record>
const Record& record_of(PyObject* self) {
  return reinterpret_cast<Holder<Record>*>(self)->record;
}

template <class Record>
constexpr auto& dealloc = dealloc_members<Holder<Record>, &Holder<Record>::record>;

template <class Record>
PyObject* wrap(PyTypeObject* type, Record&& record) {
  PyObject* object = checked(type->tp_alloc(type, 0));
  // tp_alloc runs no C++ constructor, so the record is move-constructed into place. The object is
  // returned as a new reference.
  new (&reinterpret_cast<Holder<Record>*>(object)->record) Record(std::move(record));
  return object;
}

template <class Record>
PyObject* wrap_copy(PyTypeObject* type, const Record& record) {
  // Getters see the record as const, so a nested record is copied before being moved into a new
  // object. For example, reading tool_calls twice gives different objects that still compare
  // equal.
  Record copy = record;
  return wrap(type, std::move(copy));
}

PyObject* optional_str(const std::optional<std::string>& text) {
  // An empty optional maps to None; a present one maps to a str, even when the string is empty.
  if (!text) Py_RETURN_NONE;
  return new_str(*text);
}

// repr(): the class name and every attribute, in declared order, e.g.
// SearchQueryDelta(index=0, text='cats').
PyObject* generic_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    PyTypeObject* type = Py_TYPE(self);
    py::list parts;
    // Same walk as dict_of: one part per getter, in table order.
    for (PyGetSetDef* def = type->tp_getset; def != nullptr && def->name != nullptr; ++def) {
      py::object value = py::reinterpret_steal<py::object>(checked(def->get(self, def->closure)));
      // %R calls repr() on the value. Strings therefore come out quoted, and nested results
      // recurse through this function, as in sources=[Source(tool_call_index=0, ...)].
      py::object text = py::reinterpret_steal<py::object>(
          checked(PyUnicode_FromFormat("%s=%R", def->name, value.ptr())));
      parts.append(text);
    }
    py::object joined = py::reinterpret_steal<py::object>(
        checked(PyUnicode_Join(py::str(", ").ptr(), parts.ptr())));
    const char* name = type->tp_name;
    // Shows only the name after the module prefix.
    if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
    return PyUnicode_FromFormat("%s(%U)", name, joined.ptr());
  });
}

// Getters: each wraps a conversion of one field in the error boundary.
#define ORVANE_GETTER(Record, body)                                     \
  [](PyObject* self, void*) -> PyObject* {                              \
    return guarded([&]() -> PyObject* {                                 \
      const Record& r = record_of<Record>(self);                        \
      body                                                              \
    });                                                                 \
  }

// Each table ends with an all-null entry, where the loops over tp_getset stop. Every setter slot
// is null, so assigning to any attribute fails.
PyGetSetDef g_parameter_getset[] = {
    {"name", ORVANE_GETTER(tessil::FilterToolParameter, return new_str(r.name);), nullptr,
     "Parameter name.", nullptr},
    {"value_delta", ORVANE_GETTER(tessil::FilterToolParameter, return new_str(r.value_delta);),
     nullptr, "Next piece of the parameter's value, as raw (possibly partial) JSON text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_source_getset[] = {
    {"tool_call_index", ORVANE_GETTER(tessil::Source, return new_u64(r.tool_call_index);), nullptr,
     "Index of the tool call that produced the cited results.", nullptr},
    {"tool_result_indices",
     ORVANE_GETTER(tessil::Source, return new_list(r.tool_result_indices, new_u64);), nullptr,
     "Indices of the cited results within that tool call's results.", nullptr},
    {"document_ids", ORVANE_GETTER(tessil::Source, return new_list(r.document_ids, new_str);),
     nullptr,
     "Identifiers of the cited documents, aligned with tool_result_indices (empty without a lookup "
     "table).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_citation_getset[] = {
    {"start_index", ORVANE_GETTER(tessil::FilterCitation, return new_u64(r.start_index);), nullptr,
     "Character index where the cited text starts.", nullptr},
    {"end_index", ORVANE_GETTER(tessil::FilterCitation, return new_u64(r.end_index);), nullptr,
     "Character index one past the end of the cited text (exclusive).", nullptr},
    {"text", ORVANE_GETTER(tessil::FilterCitation, return new_str(r.text);), nullptr,
     "The cited text.", nullptr},
    {"sources", ORVANE_GETTER(tessil::FilterCitation, return new_list(r.sources, [](const tessil::Source& s) {
       // Looks up g_types when the attribute is read, so the Source class must exist before a
       // citation's sources are read.
       return wrap_copy(g_types.source, s);
     });),
     nullptr, "The tool results that ground the citation.", nullptr},
    {"is_thinking", ORVANE_GETTER(tessil::FilterCitation, return PyBool_FromLong(r.is_thinking);),
     nullptr, "Whether the citation lies in reasoning text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_search_query_getset[] = {
    {"index", ORVANE_GETTER(tessil::SearchQueryDelta, return new_u64(r.index);), nullptr,
     "Index of the search query this fragment belongs to.", nullptr},
    {"text", ORVANE_GETTER(tessil::SearchQueryDelta, return new_str(r.text);), nullptr,
     "The query text fragment.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_tool_call_getset[] = {
    {"index", ORVANE_GETTER(tessil::AccumulatedToolCall, return new_u64(r.index);), nullptr,
     "Position of this tool call in the model's sequence of tool calls (0-based).", nullptr},
    {"id", ORVANE_GETTER(tessil::AccumulatedToolCall, return new_str(r.id);), nullptr,
     "Tool call identifier; empty until a fragment supplied one.", nullptr},
    {"name", ORVANE_GETTER(tessil::AccumulatedToolCall, return new_str(r.name);), nullptr,
     "Tool name; empty until a fragment supplied one.", nullptr},
    {"arguments", ORVANE_GETTER(tessil::AccumulatedToolCall, return new_str(r.arguments);), nullptr,
     "JSON-encoded arguments text (when streaming, the piece that arrived in this call).", nullptr},
    {"processed_params",
     ORVANE_GETTER(tessil::AccumulatedToolCall,
                   return new_list(r.processed_params, [](const tessil::FilterToolParameter& p) {
                     return wrap_copy(g_types.filter_tool_parameter, p);
                   });),
     nullptr, "Parameters split into name and value pieces (only with stream_processed_params).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef g_aggregated_getset[] = {
    {"content", ORVANE_GETTER(tessil::FilterAggregatedResult, return optional_str(r.content);),
     nullptr, "Non-reasoning text content, if any.", nullptr},
    {"reasoning", ORVANE_GETTER(tessil::FilterAggregatedResult, return optional_str(r.reasoning);),
     nullptr, "Reasoning (thinking) text, if any.", nullptr},
    {"tool_calls",
     ORVANE_GETTER(tessil::FilterAggregatedResult,
                   return new_list(r.tool_calls, [](const tessil::AccumulatedToolCall& c) {
                     return wrap_copy(g_types.accumulated_tool_call, c);
                   });),
     nullptr, "Tool calls, merged per tool-call index and sorted by index.", nullptr},
    {"citations",
     ORVANE_GETTER(tessil::FilterAggregatedResult,
                   return new_list(r.citations, [](const tessil::FilterCitation& c) {
                     return wrap_copy(g_types.filter_citation, c);
                   });),
     nullptr, "Citations completed during this call, in the order they were produced.", nullptr},
    {"search_queries",
     ORVANE_GETTER(tessil::FilterAggregatedResult,
                   return new_list(r.search_queries, [](const tessil::SearchQueryDelta& q) {
                     return wrap_copy(g_types.search_query_delta, q);
                   });),
     nullptr, "Search-query fragments produced during this call, in order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef ORVANE_GETTER

// Equal when the records are; no ordering. (Equality by value leaves the
// classes unhashable, as Python does for mutable-looking values.)
template <class Record>
PyObject* richcompare(PyObject* a, PyObject* b, int op) {
  // Types must match exactly. A Source compared with a SearchQueryDelta gets NotImplemented from
  // both sides, and Python then falls back to identity, so == gives False. Orderings such as <
  // raise TypeError.
  if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
  // Uses the record type's own operator==, so every field, nested lists included, takes part.
  const bool equal = record_of<Record>(a) == record_of<Record>(b);
  // For Py_NE with equal records this gives (false == true), which is False. For Py_NE with
  // different records it gives True.
  return PyBool_FromLong((op == Py_EQ) == equal);
}

// Shared by all six classes. Both functions reach the instance only through its getter table, so
// they work for any of them.
PyMethodDef g_value_methods[] = {
    {"_asdict", result_asdict, METH_NOARGS,
     "_asdict($self, /)\n--\n\n"
     "The result as plain dicts and lists, one key per attribute (nested results become dicts)."},
    {"__reduce__", result_reduce, METH_NOARGS,
     "__reduce__($self, /)\n--\n\nPickle support: the class name and _asdict()."},
    {nullptr, nullptr, 0, nullptr},
};

template <class Record>
PyTypeObject* make_type(const char* name, const char* doc, PyGetSetDef* getset) {
  // PyType_FromSpec reads these slots into the new heap type, so this local array may end with the
  // function.
  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<Record>)},
      {Py_tp_getset, getset},
      {Py_tp_richcompare, reinterpret_cast<void*>(&richcompare<Record>)},
      {Py_tp_methods, g_value_methods},
      {Py_tp_repr, reinterpret_cast<void*>(&generic_repr)},
      {Py_tp_doc, const_cast<char*>(doc)},
      {0, nullptr},
  };
  PyType_Spec spec = {
      name,
      static_cast<int>(sizeof(Holder<Record>)),
      0,
      // Final, immutable and without a constructor: results come from the library only.
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
      slots,
  };
  return reinterpret_cast<PyTypeObject*>(checked(PyType_FromSpec(&spec)));
}

}  // namespace

const ResultTypes& create_result_types() {
  // Returns the cached set once the aggregated class exists, so a repeated call creates nothing
  // new.
  if (g_types.filter_aggregated_result != nullptr) return g_types;
  // The names carry the module prefix, which repr() and result_reduce strip off.
  g_types.accumulated_tool_call = make_type<tessil::AccumulatedToolCall>(
      "orvane_tessil.AccumulatedToolCall", "A tool call built from one or more streamed fragments.",
      g_tool_call_getset);
  g_types.filter_aggregated_result = make_type<tessil::FilterAggregatedResult>(
      "orvane_tessil.FilterAggregatedResult",
      "The result of one filter call: answer and reasoning text, tool calls, citations and "
      "search-query fragments.",
      g_aggregated_getset);
  g_types.search_query_delta = make_type<tessil::SearchQueryDelta>(
      "orvane_tessil.SearchQueryDelta", "A search query fragment extracted from the stream.",
      g_search_query_getset);
  g_types.filter_citation = make_type<tessil::FilterCitation>(
      "orvane_tessil.FilterCitation", "A citation parsed from the model output.", g_citation_getset);
  g_types.filter_tool_parameter = make_type<tessil::FilterToolParameter>(
      "orvane_tessil.FilterToolParameter", "A parsed tool parameter update.", g_parameter_getset);
  g_types.source = make_type<tessil::Source>(
      "orvane_tessil.Source", "Source attribution for a citation.", g_source_getset);
  return g_types;
}

// Same as the FilterAggregatedResult overload of wrap_record.
PyObject* wrap_result(tessil::FilterAggregatedResult&& result) {
  return wrap(g_types.filter_aggregated_result, std::move(result));
}

const ResultTypes& result_types() { return g_types; }

// Each overload picks the class that matches its record type; result_from_dict relies on this when
// it rebuilds a record chosen by name.
PyObject* wrap_record(tessil::FilterAggregatedResult&& r) { return wrap(g_types.filter_aggregated_result, std::move(r)); }
PyObject* wrap_record(tessil::AccumulatedToolCall&& r) { return wrap(g_types.accumulated_tool_call, std::move(r)); }
PyObject* wrap_record(tessil::FilterCitation&& r) { return wrap(g_types.filter_citation, std::move(r)); }
PyObject* wrap_record(tessil::Source&& r) { return wrap(g_types.source, std::move(r)); }
PyObject* wrap_record(tessil::SearchQueryDelta&& r) { return wrap(g_types.search_query_delta, std::move(r)); }
PyObject* wrap_record(tessil::FilterToolParameter&& r) { return wrap(g_types.filter_tool_parameter, std::move(r)); }

}  // namespace orvane_py
