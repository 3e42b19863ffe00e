// A Python value as a node of the request readers
// (src/prompt/request/value_reader.hpp), so that a render config dict is
// read straight into the options records, without a JSON tree in between.
//
// The node takes what the JSON conversion (py_json.hpp) accepts, as it
// would convert it: the same type checks in the same order (bool before
// int, str/dict/list subclasses by their contents, tuples as lists), lone
// surrogates as U+FFFD, the same depth limit. What that conversion refuses
// (a non-str key, NaN, an int beyond 64 bits, nesting too deep, an object
// that is not JSON-like) the node refuses or fails to match, so that a read
// that succeeds is exactly the one the JSON path would make; a failed read
// says nothing and its caller takes the JSON path, which raises the error.
//
// Reading runs no Python code and the interpreter lock is held, so the
// borrowed objects hold for the read.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "py_json.hpp"
#include "py_support.hpp"

namespace orvane_py {

class PyNode {
 public:
  // `skip` names a key of this dict that reading passes over (a value the
  // caller converts on its own); children skip nothing.
  PyNode(PyObject* o, int depth, std::string_view skip = {}) : o_(o), depth_(depth), skip_(skip) {}

  bool is_null() const { return o_ == Py_None; }
  bool is_bool() const { return PyBool_Check(o_); }
  bool is_string() const { return PyUnicode_Check(o_); }
  // Containers as deep as the JSON conversion's limit are refused there.
  bool is_list() const { return (PyList_Check(o_) || PyTuple_Check(o_)) && depth_ < kJsonMaxDepth; }
  bool is_object() const { return PyDict_Check(o_) && depth_ < kJsonMaxDepth; }

  bool boolean() const { return o_ == Py_True; }
  std::optional<std::int64_t> i64() const {
    if (PyBool_Check(o_) || !PyLong_Check(o_)) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o_, &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  std::optional<std::uint64_t> u64() const {
    if (const auto v = i64()) {
      if (*v >= 0) return static_cast<std::uint64_t>(*v);
      return std::nullopt;
    }
    if (PyBool_Check(o_) || !PyLong_Check(o_)) return std::nullopt;
    const unsigned long long v = PyLong_AsUnsignedLongLong(o_);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(v);
  }
  // A finite float only: NaN and infinities have no JSON form.
  std::optional<double> real() const {
    if (!PyFloat_Check(o_)) return std::nullopt;
    const double d = PyFloat_AS_DOUBLE(o_);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  void text(std::string& out) const {
    Py_ssize_t size = 0;
    if (const char* utf8 = borrowed_utf8(o_, size)) {
      out.assign(utf8, static_cast<std::size_t>(size));
    } else {
      PyErr_Clear();
      out = utf8_of(o_).take();
    }
  }

  std::size_t size() const {
    return static_cast<std::size_t>(PyList_Check(o_) ? PyList_GET_SIZE(o_) : PyTuple_GET_SIZE(o_));
  }
  PyNode at(std::size_t i) const {
    const auto k = static_cast<Py_ssize_t>(i);
    return PyNode(PyList_Check(o_) ? PyList_GET_ITEM(o_, k) : PyTuple_GET_ITEM(o_, k), depth_ + 1);
  }
  template <class F>
  bool members(F&& f) const {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o_, &pos, &k, &v)) {
      if (!PyUnicode_Check(k)) return false;
      Py_ssize_t size = 0;
      std::string_view key;
      std::string replaced;  // a key with lone surrogates
      if (const char* utf8 = borrowed_utf8(k, size)) {
        key = std::string_view(utf8, static_cast<std::size_t>(size));
      } else {
        PyErr_Clear();
        replaced = utf8_of(k).take();
        key = replaced;
      }
      if (!skip_.empty() && key == skip_) continue;
      if (!f(key, PyNode(v, depth_ + 1))) return false;
    }
    return true;
  }

  bool copy(tessil::Json& out) const { return to_json_at(o_, depth_, out); }
  bool convertible() const {
    tessil::Json ignored;
    return to_json_at(o_, depth_, ignored);
  }

 private:
  PyObject* o_;
  int depth_;
  std::string_view skip_;
};

}  // namespace orvane_py
