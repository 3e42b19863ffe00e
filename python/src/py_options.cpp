/*
 * Defines PyFilterOptions, a Python type that holds one tessil::FilterOptions. Each builder method
 * copies the held options, applies one change to the copy and returns a new object that holds it.
 * create_options_type creates the type once and stores it in g_options_type, which new_options
 * uses for every result, so it must run before any builder is called. Methods that take no
 * argument are instances of builder over a member-function pointer. Methods that take one argument
 * go through one_argument_builder, which parses and converts the argument before copying.
 * with_message_history converts two lists to JSON and builds the citation lookup from them.
 */
#include "py_options.hpp"

#include <new>
#include <utility>

#include "py_errors.hpp"
#include "py_json.hpp"
#include "py_support.hpp"
#include "tessil/chat.hpp"

namespace orvane_py {

namespace {

// Null until create_options_type has run; new_options allocates through it.
PyTypeObject* g_options_type = nullptr;

// PyObject_HEAD comes first, so the object pointer can be cast to this struct. tp_alloc only gives
// memory, so `options` is built in place with placement new and destroyed by options_dealloc.
struct OptionsObject {
  PyObject_HEAD
  tessil::FilterOptions options;
};

// The given options are moved into the new object's storage, leaving the caller's value
// moved-from.
PyObject* new_options(tessil::FilterOptions&& options) {
  PyObject* object = checked(g_options_type->tp_alloc(g_options_type, 0));
  new (&reinterpret_cast<OptionsObject*>(object)->options) tessil::FilterOptions(std::move(options));
  return object;
}

// Every builder works on a copy and wraps it in a new object: the receiver
// never changes, so an options object can be shared and reused freely.
template <class Change>
PyObject* derive(PyObject* self, Change&& change) {
  // The receiver's options are only read from, never written.
  tessil::FilterOptions copy = options_of(self);
  change(copy);
  return new_options(std::move(copy));
}

// One instance per no-argument FilterOptions method, such as qrn4 or no_tools. The reference the
// method returns is dropped, because the copy is changed in place.
template <tessil::FilterOptions& (tessil::FilterOptions::*Operation)()>
PyObject* builder(PyObject* self, PyObject*) {
  return guarded([&] { return derive(self, [](tessil::FilterOptions& o) { (o.*Operation)(); }); });
}

// The signature of a CPython fast-call function with keywords: the positional values are args[0]
// to args[nargs-1], and the keyword values follow, named by the kwnames tuple.
#define ORVANE_FASTCALL(name) \
  PyObject* name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

// A builder of one required argument `param`: `read` converts it (its errors
// name the builder and the argument), `apply` hands it to the copy.
template <class Read, class Apply>
PyObject* one_argument_builder(const char* name, const char* param, PyObject* self, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames, Read read, Apply apply) {
  return guarded([&] {
    // The argument is read and converted before the copy is made, so a bad argument raises before
    // any new options object exists.
    auto value = one_argument(name, param, args, nargs, kwnames, read);
    // `value` is moved into `apply`, so a vector of stop sequences is handed on, not copied.
    return derive(self, [&](tessil::FilterOptions& o) { apply(o, std::move(value)); });
  });
}

ORVANE_FASTCALL(with_chunk_size) {
  // Per the method's docstring, a size of 0 and a size of 1 both mean that every write is
  // processed.
  return one_argument_builder("with_chunk_size", "size", self, args, nargs, kwnames, u64_argument,
                              [](tessil::FilterOptions& o, std::uint64_t size) { o.with_chunk_size(size); });
}

ORVANE_FASTCALL(with_inclusive_stops) {
  return one_argument_builder("with_inclusive_stops", "stops", self, args, nargs, kwnames, str_sequence_argument,
                              [](tessil::FilterOptions& o, auto&& stops) { o.with_inclusive_stops(std::move(stops)); });
}

ORVANE_FASTCALL(with_exclusive_stops) {
  return one_argument_builder("with_exclusive_stops", "stops", self, args, nargs, kwnames, str_sequence_argument,
                              [](tessil::FilterOptions& o, auto&& stops) { o.with_exclusive_stops(std::move(stops)); });
}

ORVANE_FASTCALL(remove_token) {
  return one_argument_builder("remove_token", "token", self, args, nargs, kwnames, str_argument,
                              [](tessil::FilterOptions& o, const Utf8Text& token) { o.remove_token(token.view()); });
}

ORVANE_FASTCALL(vorl_decode_xml_text) {
  return one_argument_builder("vorl_decode_xml_text", "enabled", self, args, nargs, kwnames, bool_argument,
                              [](tessil::FilterOptions& o, bool enabled) { o.vorl_decode_xml_text_enabled(enabled); });
}

ORVANE_FASTCALL(vorl_nested_xml) {
  return one_argument_builder("vorl_nested_xml", "enabled", self, args, nargs, kwnames, bool_argument,
                              [](tessil::FilterOptions& o, bool enabled) { o.vorl_nested_xml_enabled(enabled); });
}

// None and an absent argument both mean an empty list.
tessil::Json history_argument(PyObject* value, const char* prefix, const char* name) {
  // An absent argument or None becomes the empty array that [] would convert to, so all three
  // behave the same.
  if (value == nullptr || value == Py_None) return tessil::Json::array();
  try {
    return to_json(value, prefix, name);
  } catch (const PythonError&) {
    // Per the method's docstring, callers see ConfigError for a value that cannot be read,
    // whichever list it came from.
    retype_value_error(config_error_type());
  }
}

ORVANE_FASTCALL(with_message_history) {
  return guarded([&] {
    PyObject* a[2];
    // Neither parameter is required; both can be passed by position or by keyword, and
    // history_argument accepts a null slot as well as None.
    parse_arguments("with_message_history", {"messages", "documents"}, 0, args, nargs, kwnames, a);
    // Messages are converted before documents, so when both are bad the error names messages.
    const tessil::Json messages = history_argument(a[0], "Invalid messages: ", "messages");
    const tessil::Json documents = history_argument(a[1], "Invalid documents: ", "documents");
    auto table = tessil::document_lookup_from_json(messages, documents);
    // The reader's message already names the argument ("Invalid messages: ...").
    if (!table) raise(config_error_type(), table.error().message);
    // The lambda captures `table` by reference; this is safe because derive runs it before
    // returning.
    return derive(self, [&](tessil::FilterOptions& o) { o.with_document_lookup(std::move(*table)); });
  });
}

#undef ORVANE_FASTCALL

PyObject* options_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Any argument is refused before memory is allocated, so an error leaves no half-built object.
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "PyFilterOptions() takes no arguments");
    return nullptr;
  }
  return guarded([&] {
    PyObject* object = checked(type->tp_alloc(type, 0));
    // A default FilterOptions; presets such as qrn4 are applied later through the builder methods.
    new (&reinterpret_cast<OptionsObject*>(object)->options) tessil::FilterOptions();
    return object;
  });
}

// options_dealloc is the type's dealloc slot and names `options`, the object's one C++ member.
constexpr auto& options_dealloc = dealloc_members<OptionsObject, &OptionsObject::options>;

// The repr does not show the settings.
PyObject* options_repr(PyObject*) { return PyUnicode_FromString("PyFilterOptions(...)"); }

// A table ended by a null entry. Each docstring begins "name($self, ...)\n--\n\n", which CPython
// reads as the text signature that inspect.signature reports. Entries that take no argument point
// at builder instances with METH_NOARGS; the others use the fast-call functions above.
PyMethodDef g_methods[] = {
    {"qrn3", builder<&tessil::FilterOptions::qrn3>, METH_NOARGS,
     "qrn3($self)\n--\n\nConfigure for Quorin 3 format.\n\n"
     "Adds the Quorin 3 special tokens (answer, thinking and action markers), starts in the\n"
     "grounded answer, streams tool actions and reads bracket-form citations."},
    {"qrn4", builder<&tessil::FilterOptions::qrn4>, METH_NOARGS,
     "qrn4($self)\n--\n\nConfigure for Quorin 4 format.\n\n"
     "Like qrn3 with the Quorin 4 text markers added; the filter starts in reasoning."},
    {"qrn5", builder<&tessil::FilterOptions::qrn5>, METH_NOARGS,
     "qrn5($self)\n--\n\nConfigure for Quorin 5 format (vorl-tagged tool calls).\n\n"
     "Tool calls arrive as <vorl:tool_calls> markup with nested value tags; the filter starts in\n"
     "reasoning."},
    {"rag", builder<&tessil::FilterOptions::rag>, METH_NOARGS,
     "rag($self)\n--\n\nConfigure for RAG format.\n\n"
     "Reads the plain-text headings \"Grounded answer:\" and \"Answer:\"; text before them is ignored."},
    {"multi_hop", builder<&tessil::FilterOptions::multi_hop>, METH_NOARGS,
     "multi_hop($self)\n--\n\nConfigure for multi-hop reasoning format.\n\n"
     "Reads the headings Plan:, Reflection:, Action:, Relevant Documents:, Cited Documents:,\n"
     "Answer: and Grounded answer:."},
    {"search_query", builder<&tessil::FilterOptions::search_query>, METH_NOARGS,
     "search_query($self)\n--\n\nConfigure for search query extraction.\n\n"
     "Text after \"Search:\" becomes search-query fragments; \"|||\" and a line feed start the next "
     "query."},
    {"with_chunk_size", as_cfunction(with_chunk_size), kFast,
     "with_chunk_size($self, size)\n--\n\nSet the chunk size for output batching.\n\n"
     "The filter collects `size` writes before processing them (0 and 1 both mean every write).\n"
     "`size` is an int from 0 to 2**64 - 1."},
    {"with_left_trimmed", builder<&tessil::FilterOptions::with_left_trimmed>, METH_NOARGS,
     "with_left_trimmed($self)\n--\n\nEnable left trimming of whitespace."},
    {"with_right_trimmed", builder<&tessil::FilterOptions::with_right_trimmed>, METH_NOARGS,
     "with_right_trimmed($self)\n--\n\nEnable right trimming of whitespace."},
    {"with_inclusive_stops", as_cfunction(with_inclusive_stops), kFast,
     "with_inclusive_stops($self, stops)\n--\n\n"
     "Set the inclusive stop sequences (replacing earlier ones).\n\n"
     "`stops` is a sequence of str (a list or a tuple; a bare str is refused). The stream ends at\n"
     "a stop sequence, which is itself emitted."},
    {"with_exclusive_stops", as_cfunction(with_exclusive_stops), kFast,
     "with_exclusive_stops($self, stops)\n--\n\n"
     "Set the exclusive stop sequences (replacing earlier ones).\n\n"
     "`stops` is a sequence of str (a list or a tuple; a bare str is refused). The stream ends at\n"
     "a stop sequence, which is not emitted."},
    {"stream_tool_actions", builder<&tessil::FilterOptions::stream_tool_actions_on>, METH_NOARGS,
     "stream_tool_actions($self)\n--\n\nEnable streaming of tool actions (and of reasoning text)."},
    {"stream_processed_params", builder<&tessil::FilterOptions::stream_processed_params_on>,
     METH_NOARGS,
     "stream_processed_params($self)\n--\n\nEnable streaming of processed tool parameters.\n\n"
     "Tool-call arguments then also arrive as named parameter updates (processed_params)."},
    {"stream_non_grounded_answer", builder<&tessil::FilterOptions::stream_non_grounded_answer_on>,
     METH_NOARGS,
     "stream_non_grounded_answer($self)\n--\n\nEnable streaming of non-grounded answers."},
    {"no_tools", builder<&tessil::FilterOptions::no_tools>, METH_NOARGS,
     "no_tools($self)\n--\n\n"
     "Reasoning-only filter: tool markup is plain text, and bytes still held back when the\n"
     "reasoning end token arrives are flushed verbatim.\n\nApply it after a preset."},
    {"vorl_decode_xml_text", as_cfunction(vorl_decode_xml_text), kFast,
     "vorl_decode_xml_text($self, enabled)\n--\n\n"
     "Enable or disable XML entity decoding for vorl parameter bodies.\n\n"
     "`enabled` must be a bool."},
    {"vorl_nested_xml", as_cfunction(vorl_nested_xml), kFast,
     "vorl_nested_xml($self, enabled)\n--\n\n"
     "Enable or disable nested <vorl:value> parameter parsing.\n\n`enabled` must be a bool."},
    {"start_in_answer", builder<&tessil::FilterOptions::start_in_answer>, METH_NOARGS,
     "start_in_answer($self)\n--\n\nStart in grounded-answer mode instead of the preset default."},
    {"remove_token", as_cfunction(remove_token), kFast,
     "remove_token($self, token)\n--\n\nRemove a special token from the token map.\n\n"
     "The text of a removed token becomes ordinary output; an unknown token changes nothing."},
    {"with_message_history", as_cfunction(with_message_history), kFast,
     "with_message_history($self, messages=None, documents=None)\n--\n\n"
     "Configure the lookup that resolves citation indices to document identifiers.\n\n"
     "Pass the same `messages` and `documents` (lists of dicts, as given to the render\n"
     "functions) that were rendered into the prompt; citations then carry the documents'\n"
     "\"id\" values in Source.document_ids. None and an absent argument mean an empty list.\n"
     "Raises ConfigError, a ValueError (\"Invalid messages: ...\" / \"Invalid documents: ...\"), for a value\n"
     "that cannot be read."},
    {nullptr, nullptr, 0, nullptr},
};

// Uses the same signature prefix, so inspect.signature shows PyFilterOptions() as taking no
// arguments.
constexpr const char* kDoc =
    "PyFilterOptions()\n--\n\n"
    "Configuration builder for creating filters.\n\n"
    "Every builder method returns a new PyFilterOptions and leaves the receiver\n"
    "unchanged, so calls chain:\n\n"
    "    >>> options = PyFilterOptions().qrn4().with_chunk_size(4)\n"
    "    >>> f = PyFilter(options)\n";

}  // namespace

// Null until create_options_type has run; callers compare an object's type against it before
// calling options_of.
PyTypeObject* options_type() { return g_options_type; }

// Does not check the type: the cast relies on the precondition given in the header.
const tessil::FilterOptions& options_of(PyObject* object) {
  return reinterpret_cast<OptionsObject*>(object)->options;
}

PyTypeObject* create_options_type() {
  // A second call returns the type made the first time, not a new one.
  if (g_options_type != nullptr) return g_options_type;
  g_options_type = new_class("orvane_tessil.PyFilterOptions", sizeof(OptionsObject),
                             {{Py_tp_new, reinterpret_cast<void*>(&options_new)},
                              {Py_tp_dealloc, reinterpret_cast<void*>(&options_dealloc)},
                              {Py_tp_repr, reinterpret_cast<void*>(&options_repr)},
                              {Py_tp_methods, g_methods}},
                             kDoc);
  return g_options_type;
}

}  // namespace orvane_py
