/*
 * Exposes two module functions that parse a vision model's output text with the library's parsers
 * and return it as plain Python data, {"segments": [...]}. Each entry point hands its name and
 * parser to parse(), which reads the single "text" argument, runs the parser and raises the
 * module's vision error on failure. On success each segment goes through segment_dict() and, for
 * elements, element_dict(). Every dict is built by set_item(), which owns the value's reference.
 * Everything runs inside guarded(), so a C++ failure reaches Python as an exception.
 */
#include <string>

#include "py_errors.hpp"
#include "py_functions.hpp"
#include "py_support.hpp"
#include "tessil/vision.hpp"

namespace orvane_py {

namespace {

// Takes ownership of `value`: a NULL (failed creation) throws before wrapping.
// PyDict_SetItemString adds its own reference, so `owned` drops ours on both success and failure.
void set_item(PyObject* dict, const char* key, PyObject* value) {
  py::object owned = py::reinterpret_steal<py::object>(checked(value));
  if (PyDict_SetItemString(dict, key, owned.ptr()) < 0) throw PythonError{};
}

void set_optional_str(PyObject* dict, const char* key, const std::optional<std::string>& value) {
  if (value) set_item(dict, key, new_str(*value));
}

// Optional fields are left out when absent, and `truncated` when false.
PyObject* element_dict(const tessil::VisualElement& element) {
  // Held by py::object so that a throw from any later set_item releases the half-built dict;
  // release() hands the reference out only once it is complete.
  py::object dict = py::reinterpret_steal<py::object>(checked(PyDict_New()));
  set_item(dict.ptr(), "type", new_str(element.type));
  if (element.bbox) {
    py::object bbox = py::reinterpret_steal<py::object>(checked(PyDict_New()));
    set_item(bbox.ptr(), "top_left_x", PyLong_FromLong(element.bbox->top_left_x));
    set_item(bbox.ptr(), "top_left_y", PyLong_FromLong(element.bbox->top_left_y));
    set_item(bbox.ptr(), "bottom_right_x", PyLong_FromLong(element.bbox->bottom_right_x));
    set_item(bbox.ptr(), "bottom_right_y", PyLong_FromLong(element.bbox->bottom_right_y));
    // release() passes bbox's reference to set_item, which takes it over.
    set_item(dict.ptr(), "bbox", bbox.release().ptr());
  }
  set_optional_str(dict.ptr(), "description", element.description);
  set_optional_str(dict.ptr(), "title", element.title);
  set_optional_str(dict.ptr(), "html", element.html);
  // set_item consumes a reference, so the shared True singleton needs a fresh one.
  if (element.truncated) set_item(dict.ptr(), "truncated", Py_NewRef(Py_True));
  return dict.release().ptr();
}

PyObject* segment_dict(const tessil::VisionSegment& segment) {
  py::object dict = py::reinterpret_steal<py::object>(checked(PyDict_New()));
  if (segment.is_text()) {
    set_item(dict.ptr(), "type", PyUnicode_FromString("text"));
    set_item(dict.ptr(), "text", new_str(segment.text()));
  } else {
    set_item(dict.ptr(), "type", PyUnicode_FromString("element"));
    // element_dict returns a new reference or throws, never NULL, so set_item's check stays a
    // formality here.
    set_item(dict.ptr(), "element", element_dict(segment.element()));
  }
  return dict.release().ptr();
}

using Parser = tessil::Result<tessil::VisionGeneration, tessil::VisionError> (*)(std::string_view);

PyObject* parse(const char* function, Parser parser, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  return guarded([&] {
    PyObject* a[1];
    parse_arguments(function, {"text"}, 1, args, nargs, kwnames, a);
    const Utf8Text text = str_argument(a[0], {function, "text"});
    // text.view() borrows from `text`, which stays alive until the parse returns.
    const auto generation = parser(text.view());
    // The parser's own text, without a prefix, is the exception message.
    if (!generation) raise(vision_error_type(), generation.error().message());
    // new_list releases the partly filled list if segment_dict throws.
    py::object segments =
        py::reinterpret_steal<py::object>(new_list(generation->segments, segment_dict));
    py::object result = py::reinterpret_steal<py::object>(checked(PyDict_New()));
    set_item(result.ptr(), "segments", segments.release().ptr());
    return result.release().ptr();
  });
}

PyObject* parse_vision_generation(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  return parse("parse_vision_generation", &tessil::parse_vision_generation, args, nargs, kwnames);
}

PyObject* parse_truncated_vision_generation(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  return parse("parse_truncated_vision_generation", &tessil::parse_truncated_vision_generation,
               args, nargs, kwnames);
}

// Each doc starts "name(text)\n--\n\n", which CPython turns into the function's text signature;
// the all-null entry ends the table.
PyMethodDef g_defs[] = {
    {"parse_vision_generation", as_cfunction(parse_vision_generation), kFast,
     "parse_vision_generation(text)\n--\n\n"
     "Parse a complete vision-model output into ordered text and element segments.\n\n"
     "Returns {\"segments\": [...]}: text segments {\"type\": \"text\", \"text\": str} and element\n"
     "segments {\"type\": \"element\", \"element\": {...}} whose element dict holds \"type\" and,\n"
     "only when present, \"bbox\" (top_left_x, top_left_y, bottom_right_x, bottom_right_y),\n"
     "\"description\", \"title\" and \"html\". Raises VisionError (a ValueError) for a [visual_element] block\n"
     "that is never closed or a bbox that is not four 32-bit integers."},
    {"parse_truncated_vision_generation", as_cfunction(parse_truncated_vision_generation), kFast,
     "parse_truncated_vision_generation(text)\n--\n\n"
     "Parse a vision-model output that may have been cut off by a token limit.\n\n"
     "Like parse_vision_generation, but a block left open at the end becomes an element with\n"
     "\"truncated\": True (a bbox there that does not parse is dropped). A bad bbox in a closed\n"
     "block still raises VisionError."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The table is a namespace-scope array, so the returned pointer stays valid for the module's
// lifetime.
PyMethodDef* vision_function_defs() { return g_defs; }

}  // namespace orvane_py
