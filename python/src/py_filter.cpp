/*
 * Exposes tessil::Filter to Python as the PyFilter heap type, whose objects hold the filter in
 * place alongside a format label and a busy flag. Every object comes from new_filter, reached
 * through PyFilter(options) or the qrn3, qrn4 and qrn5 static factories. Each method converts its
 * arguments, takes exclusive access to the filter, calls one filter operation and wraps the
 * result. Each entry point runs its body inside guarded and reports failure by throwing
 * PythonError. create_filter_type must run before the factories, which allocate through the cached
 * type.
 */
#include "py_filter.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "py_options.hpp"
#include "py_results.hpp"
#include "py_support.hpp"
#include "tessil/filter.hpp"

namespace orvane_py {

namespace {

// Set by create_filter_type; the factories allocate through it.
PyTypeObject* g_filter_type = nullptr;

// tp_alloc only zeroes this memory and runs no C++ constructors, so new_filter
// placement-constructs the optional.
struct FilterObject {
  PyObject_HEAD
  std::optional<tessil::Filter> filter;
  // Only the pointer is stored: factories pass their name literal, and PyFilter(options) passes
  // "custom".
  const char* format;  // "custom", "qrn3", "qrn4" or "qrn5"; static storage
  // Set while a call works on the filter. The interpreter lock alone does not
  // make calls exclusive: a logging handler run from inside a call may use
  // the same filter, or release the lock and let another thread in.
  bool busy;
};

// Valid because PyObject_HEAD is the struct's first member.
FilterObject* as_filter(PyObject* self) { return reinterpret_cast<FilterObject*>(self); }

// Exclusive access to a filter for the length of one call.
class Exclusive : ExclusiveCall<FilterObject, &FilterObject::filter> {
 public:
  explicit Exclusive(PyObject* self) : ExclusiveCall(self, "PyFilter", "filter") {}
  tessil::Filter& filter() { return core(); }
};

// The empty optional and `busy` are set before the filter is built, so if construction throws, the
// Py_DECREF that runs dealloc finds fully constructed members.
PyObject* new_filter(PyTypeObject* type, const tessil::FilterOptions& options, const char* format) {
  PyObject* object = checked(type->tp_alloc(type, 0));
  FilterObject* f = as_filter(object);
  new (&f->filter) std::optional<tessil::Filter>();
  f->format = format;
  f->busy = false;
  try {
    f->filter.emplace(options);
  } catch (...) {
    Py_DECREF(object);
    throw;
  }
  return object;
}

// PyObject_TypeCheck also accepts subclasses of PyFilterOptions; anything else raises a TypeError
// written in the style of an argument error.
PyObject* filter_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    static const char* names[] = {"options", nullptr};
    PyObject* options = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:PyFilter", const_cast<char**>(names),
                                     &options)) {
      throw PythonError{};
    }
    if (!PyObject_TypeCheck(options, options_type())) {
      PyErr_Format(PyExc_TypeError, "PyFilter() argument 'options' must be PyFilterOptions, not %s",
                   type_name(options));
      throw PythonError{};
    }
    return new_filter(type, options_of(options), "custom");
  });
}

constexpr auto& filter_dealloc = dealloc_members<FilterObject, &FilterObject::filter>;

// Shows the label, for example PyFilter("qrn5") for a factory object and PyFilter("custom") for
// the constructor.
PyObject* filter_repr(PyObject* self) {
  return PyUnicode_FromFormat("PyFilter(\"%s\")", as_filter(self)->format);
}

// The static factories: default options plus a preset, then the chunk size
// when one is given (None keeps the default).
template <tessil::FilterOptions& (tessil::FilterOptions::*Preset)()>
PyObject* factory(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // chunk_size may be given positionally or by keyword, and none is required: qrn4(chunk_size=8)
  // applies the qrn4 preset and then a chunk size of 8, while qrn4(None) equals qrn4().
  return guarded([&] {
    PyObject* a[1];
    parse_arguments(name, {"chunk_size"}, 0, args, nargs, kwnames, a);
    tessil::FilterOptions options;
    (options.*Preset)();
    if (a[0] != nullptr && a[0] != Py_None) {
      options.with_chunk_size(u64_argument(a[0], {name, "chunk_size"}));
    }
    // Uses the cached type rather than a caller type, so a factory called through a subclass still
    // makes a plain PyFilter; the factory name doubles as the repr label.
    return new_filter(g_filter_type, options, name);
  });
}

// The vectorcall-style signature used by the kFast entries in the method table.
#define ORVANE_FASTCALL(name) \
  PyObject* name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)

ORVANE_FASTCALL(qrn3_factory) {
  (void)self;
  return factory<&tessil::FilterOptions::qrn3>("qrn3", args, nargs, kwnames);
}
ORVANE_FASTCALL(qrn4_factory) {
  (void)self;
  return factory<&tessil::FilterOptions::qrn4>("qrn4", args, nargs, kwnames);
}
ORVANE_FASTCALL(qrn5_factory) {
  (void)self;
  return factory<&tessil::FilterOptions::qrn5>("qrn5", args, nargs, kwnames);
}

// The per-token hot path: one positional str is the common call, checked
// first without the general argument matcher.
ORVANE_FASTCALL(write_decoded) {
  return guarded([&] {
    PyObject* token = nullptr;
    // With one positional argument and no keywords, the argument is taken directly.
    if (nargs == 1 && kwnames == nullptr) {
      token = args[0];
    } else {
      PyObject* a[1];
      parse_arguments("write_decoded", {"decoded_token"}, 1, args, nargs, kwnames, a);
      token = a[0];
    }
    // Converting before the filter is taken means a refused argument never marks the filter busy.
    const Utf8Text text = str_argument(token, {"write_decoded", "decoded_token"});
    Exclusive access(self);
    return wrap_result(access.filter().write_decoded(text.view()));
  });
}

PyObject* flush_partials(PyObject* self, PyObject*) {
  return guarded([&] {
    Exclusive access(self);
    return wrap_result(access.filter().flush_partials());
  });
}

PyObject* is_reasoning(PyObject* self, PyObject*) {
  return guarded([&] {
    Exclusive access(self);
    // The bool from the filter becomes a new reference to True or False.
    return PyBool_FromLong(access.filter().is_reasoning());
  });
}

ORVANE_FASTCALL(process_full) {
  return guarded([&] {
    // Arguments are converted before the filter is taken: converting a
    // sequence may run Python code.
    const auto tokens = one_argument("process_full", "token_strings", args, nargs, kwnames, str_sequence_argument);
    Exclusive access(self);
    return wrap_result(access.filter().process_full(tokens));
  });
}

ORVANE_FASTCALL(process_full_text) {
  return guarded([&] {
    const Utf8Text text = one_argument("process_full_text", "text", args, nargs, kwnames, str_argument);
    Exclusive access(self);
    return wrap_result(access.filter().process_full_text(text.view()));
  });
}

ORVANE_FASTCALL(classify_content_chunks) {
  return guarded([&] {
    const auto tokens =
        one_argument("classify_content_chunks", "token_strings", args, nargs, kwnames, str_sequence_argument);
    std::vector<bool> flags;
    {
      Exclusive access(self);
      flags = access.filter().classify_content_chunks(tokens);
    }
    // One bool per input chunk, in input order.
    return new_list(flags, [](bool flag) { return PyBool_FromLong(flag); });
  });
}

#undef ORVANE_FASTCALL

// The factories are static methods; kFast entries are cast to the generic function type. The
// "name(...)\n--\n\n" docstring prefix is CPython's text-signature convention. The null row ends
// the table.
PyMethodDef g_methods[] = {
    {"qrn3", as_cfunction(qrn3_factory), kFast | METH_STATIC,
     "qrn3(chunk_size=None)\n--\n\nCreate a filter for Quorin 3 format.\n\n"
     "Default options with the qrn3 preset; `chunk_size` (an int, or None for the default 1)\n"
     "sets how many writes are collected before processing."},
    {"qrn4", as_cfunction(qrn4_factory), kFast | METH_STATIC,
     "qrn4(chunk_size=None)\n--\n\nCreate a filter for Quorin 4 format.\n\n"
     "Default options with the qrn4 preset; `chunk_size` (an int, or None for the default 1)\n"
     "sets how many writes are collected before processing."},
    {"qrn5", as_cfunction(qrn5_factory), kFast | METH_STATIC,
     "qrn5(chunk_size=None)\n--\n\nCreate a filter for Quorin 5 format (vorl-tagged tool calls).\n\n"
     "Default options with the qrn5 preset; `chunk_size` (an int, or None for the default 1)\n"
     "sets how many writes are collected before processing."},
    {"write_decoded", as_cfunction(write_decoded), kFast,
     "write_decoded($self, decoded_token)\n--\n\n"
     "Process a decoded token and return an aggregated result.\n\n"
     "Returns a FilterAggregatedResult with what this write released: answer and reasoning\n"
     "text, tool-call fragments merged per call, citations and search-query fragments. A\n"
     "special token split over several writes is held back until it is complete."},
    {"flush_partials", flush_partials, METH_NOARGS,
     "flush_partials($self)\n--\n\nFlush any buffered partial outputs.\n\n"
     "Processes whatever the filter still holds and ends the stream: later writes return\n"
     "empty results."},
    {"is_reasoning", is_reasoning, METH_NOARGS,
     "is_reasoning($self)\n--\n\nWhether the filter is currently inside a reasoning block."},
    {"process_full", as_cfunction(process_full), kFast,
     "process_full($self, token_strings)\n--\n\n"
     "Process a complete output token by token and return a single result with fully\n"
     "accumulated tool calls.\n\n"
     "`token_strings` is a sequence of str (a bare str is refused). The stream ends afterwards."},
    {"process_full_text", as_cfunction(process_full_text), kFast,
     "process_full_text($self, text)\n--\n\n"
     "Process a complete model output string in one call; the text is split at special-token\n"
     "boundaries internally.\n\nReturns one result with complete tool calls; the stream ends "
     "afterwards."},
    {"classify_content_chunks", as_cfunction(classify_content_chunks), kFast,
     "classify_content_chunks($self, token_strings)\n--\n\n"
     "Classify decoded chunks by whether they emit content; returns a list of bool, one per\n"
     "chunk.\n\nThe filter stays open: text held back at the end can still be written to."},
    {nullptr, nullptr, 0, nullptr},
};

// Class docstring, also opening with a text signature for PyFilter(options).
constexpr const char* kDoc =
    "PyFilter(options)\n--\n\n"
    "Streaming filter for parsing Orvane model outputs.\n\n"
    "Feed each decoded token to write_decoded and call flush_partials once at the end:\n\n"
    "    >>> f = PyFilter.qrn5()\n"
    "    >>> for token in tokens:\n"
    "    ...     result = f.write_decoded(token)\n"
    "    ...     if result.content:\n"
    "    ...         print(result.content, end=\"\")\n"
    "    >>> tail = f.flush_partials()\n\n"
    "Or configure the options yourself and process a whole output at once:\n\n"
    "    >>> options = PyFilterOptions().qrn4().with_message_history(messages, documents)\n"
    "    >>> result = PyFilter(options).process_full_text(output)\n";

}  // namespace

// Idempotent: later calls return the cached type without creating a second one.
PyTypeObject* create_filter_type() {
  if (g_filter_type != nullptr) return g_filter_type;
  g_filter_type = new_class("orvane_tessil.PyFilter", sizeof(FilterObject),
                            {{Py_tp_new, reinterpret_cast<void*>(&filter_new)},
                             {Py_tp_dealloc, reinterpret_cast<void*>(&filter_dealloc)},
                             {Py_tp_repr, reinterpret_cast<void*>(&filter_repr)},
                             {Py_tp_methods, g_methods}},
                            kDoc);
  return g_filter_type;
}

}  // namespace orvane_py
