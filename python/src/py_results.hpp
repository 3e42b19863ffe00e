// The read-only result classes: FilterAggregatedResult, AccumulatedToolCall,
// FilterToolParameter, FilterCitation, Source, SearchQueryDelta.
//
// Each object owns one record of the filter; every attribute read builds new
// Python values from it, so callers can never alter a held record. The
// classes cannot be instantiated from Python. Results compare equal by value,
// turn into plain dicts with _asdict() (the name namedtuple uses) and can be pickled
// (py_result_values.hpp).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "tessil/filter_types.hpp"

namespace orvane_py {

struct ResultTypes {
  PyTypeObject* accumulated_tool_call = nullptr;
  PyTypeObject* filter_aggregated_result = nullptr;
  PyTypeObject* search_query_delta = nullptr;
  PyTypeObject* filter_citation = nullptr;
  PyTypeObject* filter_tool_parameter = nullptr;
  PyTypeObject* source = nullptr;
};

// Creates the six classes (once, at module initialisation). Throws
// PythonError when the interpreter refuses.
const ResultTypes& create_result_types();

// The classes made by create_result_types.
const ResultTypes& result_types();

// A new FilterAggregatedResult object owning `result`.
PyObject* wrap_result(tessil::FilterAggregatedResult&& result);

// A new object of the record's class owning `record`.
PyObject* wrap_record(tessil::FilterAggregatedResult&& record);
PyObject* wrap_record(tessil::AccumulatedToolCall&& record);
PyObject* wrap_record(tessil::FilterCitation&& record);
PyObject* wrap_record(tessil::Source&& record);
PyObject* wrap_record(tessil::SearchQueryDelta&& record);
PyObject* wrap_record(tessil::FilterToolParameter&& record);

}  // namespace orvane_py
