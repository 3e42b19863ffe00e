// Shared machinery of the Python binding: the error boundary, argument
// parsing and the conversions between Python values and C++ values.
//
// Methods are written against the CPython calling conventions (vectorcall
// "fastcall" with keyword names) rather than through pybind11's dispatcher:
// that gives CPython's own method descriptors, whose text signatures
// `inspect.signature` understands, exact argument errors, and the cheapest
// possible call for the per-token hot path.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_py {

namespace py = pybind11;

// Thrown after a Python exception has been set; the boundary returns NULL.
struct PythonError {};

// Raises `type` with `message` and throws PythonError.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// The module's exception for internal failures (a broken invariant). Derives
// from BaseException so that a generic `except Exception` in user code does
// not swallow a library bug.
PyObject* internal_error_type();
void create_internal_error_type(PyObject* module);

// Runs `body` (which returns a new reference or NULL with an error set) and
// turns every C++ failure into a Python exception: the interpreter never sees
// a C++ exception.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const PythonError&) {
    return nullptr;
  } catch (const py::error_already_set& e) {
    // pybind11 helpers report Python errors this way; hand the error back.
    const_cast<py::error_already_set&>(e).restore();
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_Format(internal_error_type(), "internal failure in orvane_tessil: %s", e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(internal_error_type(), "internal failure in orvane_tessil: unknown C++ exception");
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Arguments.
// ---------------------------------------------------------------------------

// Matches fastcall arguments (positional, then keywords by name) against the
// parameter names of one function. `out` receives borrowed references, NULL
// for parameters not given. Raises TypeError naming the function and the
// argument for a missing required argument, an unknown or repeated keyword,
// or too many positional arguments.
void parse_arguments(const char* function, std::initializer_list<const char*> names,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out);

// Where a value came from, for error messages: "with_chunk_size() argument 'size'".
struct ArgName {
  const char* function;
  const char* argument;
};

// UTF-8 text of a str argument. Lone surrogates (which have no UTF-8 form)
// become U+FFFD, the library's rule for text that is not valid Unicode, so
// that no text input can make a filter call fail.
class Utf8Text {
 public:
  Utf8Text() = default;
  std::string_view view() const noexcept { return view_; }
  std::string take() && { return owned_.empty() ? std::string(view_) : std::move(owned_); }
  friend Utf8Text utf8_of(PyObject* str);

 private:
  std::string_view view_;
  std::string owned_;  // only used when the str held surrogates
};
Utf8Text utf8_of(PyObject* str);  // precondition: PyUnicode_Check(str)

// The UTF-8 form CPython keeps in a str (precondition: PyUnicode_Check), or
// NULL with an error set when it has none (lone surrogates). A compact ASCII
// str is its own UTF-8 and is read without a call: converters of large
// contexts meet mostly such strings.
inline const char* borrowed_utf8(PyObject* str, Py_ssize_t& size) {
  if (PyUnicode_IS_COMPACT_ASCII(str)) {
    size = PyUnicode_GET_LENGTH(str);
    return static_cast<const char*>(PyUnicode_DATA(str));
  }
  return PyUnicode_AsUTF8AndSize(str, &size);
}

Utf8Text str_argument(PyObject* value, ArgName where);
std::vector<std::string> str_sequence_argument(PyObject* value, ArgName where);
std::uint64_t u64_argument(PyObject* value, ArgName where);
bool bool_argument(PyObject* value, ArgName where);

// Gives a class created with PyType_FromSpec its text signature back: the
// interpreter keeps only the description of a `Py_tp_doc` that starts with
// "Name(args)\n--\n\n", which would leave `inspect.signature` without one.
void keep_text_signature(PyTypeObject* type, const char* doc);

// The tp_dealloc of a class whose objects hold C++ members: destroys
// `kMembers` in the order given, frees the object and drops the reference
// every instance of a heap type holds to its type.
template <class Object, auto... kMembers>
void dealloc_members(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* object = reinterpret_cast<Object*>(self);
  (std::destroy_at(&(object->*kMembers)), ...);
  type->tp_free(self);
  Py_DECREF(type);
}

// Exclusive access to an object's core (`kCore`, an std::optional member) for
// the length of one call. The interpreter lock alone does not make calls
// exclusive: a logging handler run from inside a call may call back into the
// object, or release the lock and let another thread in. `type` ("PyFilter")
// and `noun` ("filter") name the object in the refusals.
template <class Object, auto kCore>
class ExclusiveCall {
 public:
  ExclusiveCall(PyObject* self, const char* type, const char* noun) : object_(reinterpret_cast<Object*>(self)) {
    if (object_->busy) {
      raise(PyExc_RuntimeError,
            std::string(type) + " is already in use by another call: a " + noun + " serves one call at a time");
    }
    if (!(object_->*kCore)) raise(PyExc_RuntimeError, std::string(type) + " is not initialised");
    object_->busy = true;
  }
  ~ExclusiveCall() { object_->busy = false; }
  ExclusiveCall(const ExclusiveCall&) = delete;
  ExclusiveCall& operator=(const ExclusiveCall&) = delete;

 protected:
  auto& core() { return *(object_->*kCore); }

 private:
  Object* object_;
};

// The one required argument `param` of `function`, converted by `read`
// (str_argument, u64_argument, ...), its errors naming both.
template <class Read>
auto one_argument(const char* function, const char* param, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, Read read) {
  PyObject* a[1];
  parse_arguments(function, {param}, 1, args, nargs, kwnames, a);
  return read(a[0], ArgName{function, param});
}

// A METH_FASTCALL | METH_KEYWORDS function (kFast) as the PyCFunction a
// PyMethodDef stores.
template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
inline constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// A class of this module, final and immutable, from its `slots` and its
// `doc` (added as Py_tp_doc, the text signature kept).
PyTypeObject* new_class(const char* name, std::size_t basicsize, std::initializer_list<PyType_Slot> slots,
                        const char* doc);

// Type name for "must be str, not int" messages.
const char* type_name(PyObject* value);

// ---------------------------------------------------------------------------
// Results.
// ---------------------------------------------------------------------------

// New str from UTF-8 produced by the library (always valid; "replace" keeps
// a broken invariant from turning into a decode error).
PyObject* new_str(std::string_view utf8);
PyObject* new_u64(std::uint64_t value);

// Throws PythonError when `object` is NULL (an allocation or conversion
// failed and set an error); otherwise returns it.
inline PyObject* checked(PyObject* object) {
  if (object == nullptr) throw PythonError{};
  return object;
}

// Builds a new list from a container, converting each element with `convert`
// (which returns a new reference).
template <class Container, class Convert>
PyObject* new_list(const Container& items, Convert&& convert) {
  PyObject* list = checked(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const auto& item : items) {
    PyObject* element = nullptr;
    try {
      element = convert(item);
    } catch (...) {
      Py_DECREF(list);
      throw;
    }
    if (element == nullptr) {
      Py_DECREF(list);
      throw PythonError{};
    }
    PyList_SET_ITEM(list, i++, element);
  }
  return list;
}

}  // namespace orvane_py
