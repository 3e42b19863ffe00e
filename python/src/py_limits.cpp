/*
 * Reads the rendering functions' `limits` dict into a tessil::JinjaLimits record. Each key that
 * appears sets one field, and every other field keeps the record's default. One table of key names
 * and member pointers drives both the key lookup and the list of expected keys shown in errors.
 * Each value goes through limit_value, which accepts only a non-bool int in the unsigned 64-bit
 * range.
 */
#include "py_limits.hpp"

#include <optional>
#include <string>

#include "py_support.hpp"

namespace orvane_py {

namespace {

struct Field {
  const char* name;
  // The optional member this key sets; limits_argument assigns through it with `.*`.
  std::optional<std::uint64_t> tessil::JinjaLimits::*member;
};

constexpr Field kFields[] = {
    {"max_memory_bytes", &tessil::JinjaLimits::max_memory_bytes},
    {"max_output_bytes", &tessil::JinjaLimits::max_output_bytes},
    {"max_steps", &tessil::JinjaLimits::max_steps},
    {"max_loop_iterations", &tessil::JinjaLimits::max_loop_iterations},
    {"max_depth", &tessil::JinjaLimits::max_depth},
    {"max_range_items", &tessil::JinjaLimits::max_range_items},
    {"max_work_bytes", &tessil::JinjaLimits::max_work_bytes},
};

std::string expected_keys() {
  std::string keys;
  // Separates names with ", " and wraps each in backquotes, so the first two entries give
  // "`max_memory_bytes`, `max_output_bytes`".
  for (const Field& f : kFields) keys += std::string(keys.empty() ? "" : ", ") + "`" + f.name + "`";
  return keys;
}

std::uint64_t limit_value(PyObject* value, const char* key) {
  // bool is an int to Python, but True as a byte count is a mistake.
  if (!PyLong_Check(value) || PyBool_Check(value))
    raise(PyExc_ValueError, std::string("Invalid limits: `") + key + "` must be an int, not " + type_name(value));
  const unsigned long long v = PyLong_AsUnsignedLongLong(value);
  // A failed conversion returns all bits set, but so does a real 2**64-1, so only PyErr_Occurred
  // tells them apart; a negative int or one of 2**64 or more ends up here.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    raise(PyExc_ValueError, std::string("Invalid limits: `") + key + "` must be from 0 to 2**64-1");
  }
  return v;
}

}  // namespace

void keyword_only_after(const char* function, Py_ssize_t nargs, Py_ssize_t positional) {
  if (nargs <= positional) return;
  PyErr_Format(PyExc_TypeError, "%s() takes at most %zd positional argument%s (%zd given)", function, positional,
               positional == 1 ? "" : "s", nargs);
  throw PythonError{};
}

tessil::JinjaLimits limits_argument(PyObject* value, const char* function) {
  tessil::JinjaLimits limits;
  if (value == nullptr || value == Py_None) return limits;
  if (!PyDict_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'limits' must be dict, not %s", function, type_name(value));
    throw PythonError{};
  }
  Py_ssize_t pos = 0;
  PyObject *key, *item;
  // PyDict_Next yields borrowed references in the dict's order, so the first bad key in that order
  // is the one reported.
  while (PyDict_Next(value, &pos, &key, &item)) {
    const Field* field = nullptr;
    // A key that is not a str matches nothing and is reported by its repr.
    if (PyUnicode_Check(key))
      for (const Field& f : kFields)
        if (PyUnicode_CompareWithASCIIString(key, f.name) == 0) field = &f;
    if (field == nullptr) {
      PyObject* shown = checked(PyObject_Repr(key));
      const char* text = PyUnicode_AsUTF8(shown);
      // If the repr cannot be given as UTF-8, the error shows "?" for the key.
      if (text == nullptr) PyErr_Clear();
      const std::string name = text ? text : "?";
      Py_DECREF(shown);
      raise(PyExc_ValueError, "Invalid limits: unknown key " + name + ", expected one of " + expected_keys());
    }
    limits.*(field->member) = limit_value(item, field->name);
  }
  return limits;
}

}  // namespace orvane_py
