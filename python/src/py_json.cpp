#include "py_json.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "py_support.hpp"

namespace orvane_py {

namespace {

constexpr int kMaxDepth = kJsonMaxDepth;

struct ConversionFailure {
  PyObject* type;
  std::string reason;
};

// One step of the path from the root to the failing value. The key is
// borrowed from its dict (which the caller holds) and only spelled out on
// failure.
struct PathStep {
  PyObject* key = nullptr;  // used when !is_index
  Py_ssize_t index = 0;
  bool is_index = false;
};

class Converter {
 public:
  explicit Converter(const char* root) : root_(root) {}

  tessil::Json convert(PyObject* value, int depth) {
    if (value == Py_None) return nullptr;
    // bool before int: True is an int in Python.
    if (PyBool_Check(value)) return value == Py_True;
    if (PyLong_Check(value)) return integer(value);
    if (PyFloat_Check(value)) return real(value);
    if (PyUnicode_Check(value)) return tessil::Json(utf8_of(value).take());
    if (depth >= kMaxDepth) {
      throw ConversionFailure{PyExc_ValueError, "nesting deeper than 128 levels"};
    }
    if (PyDict_Check(value)) return object(value, depth);
    if (PyList_Check(value) || PyTuple_Check(value)) return array(value, depth);
    throw ConversionFailure{PyExc_TypeError, std::string("object of type '") + type_name(value) +
                                                 "' is not JSON-like (expected dict, list, tuple, "
                                                 "str, int, float, bool or None)"};
  }

  std::string location() const {
    std::string out = root_;
    for (const PathStep& step : path_) {
      if (step.is_index) {
        out += '[' + std::to_string(step.index) + ']';
      } else {
        if (!out.empty()) out += '.';
        out += utf8_of(step.key).view();
      }
    }
    return out;
  }

 private:
  static tessil::Json integer(PyObject* value) {
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (signed_value == -1 && PyErr_Occurred()) throw PythonError{};
    if (overflow == 0) return static_cast<std::int64_t>(signed_value);
    if (overflow > 0) {
      const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(value);
      if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        return static_cast<std::uint64_t>(unsigned_value);
      }
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PythonError{};
      PyErr_Clear();
    }
    // A value inside a dict or list that cannot be read: ValueError like
    // every other unreadable value there (OverflowError is for the integer
    // arguments of the methods themselves).
    throw ConversionFailure{PyExc_ValueError, "int out of the 64-bit range"};
  }

  static tessil::Json real(PyObject* value) {
    const double d = PyFloat_AS_DOUBLE(value);
    if (std::isnan(d)) throw ConversionFailure{PyExc_ValueError, "NaN is not a JSON number"};
    if (std::isinf(d)) throw ConversionFailure{PyExc_ValueError, "infinity is not a JSON number"};
    return d;
  }

  tessil::Json object(PyObject* dict, int depth) {
    tessil::Json out = tessil::Json::object();
    // Dict keys are unique, so entries can be appended without the ordered
    // map's linear duplicate search (which would make big dicts quadratic).
    auto& entries = static_cast<tessil::Json::object_t::Container&>(out.get_ref<tessil::Json::object_t&>());
    entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(dict, &pos, &key, &item)) {
      if (!PyUnicode_Check(key)) {
        throw ConversionFailure{PyExc_ValueError,
                                std::string("dict keys must be str, not ") + type_name(key)};
      }
      std::string name = utf8_of(key).take();
      // The key and value are borrowed from the dict; hold them for the
      // length of the recursion.
      py::object key_ref = py::reinterpret_borrow<py::object>(key);
      py::object item_ref = py::reinterpret_borrow<py::object>(item);
      path_.push_back({key, 0, false});
      tessil::Json converted = convert(item, depth + 1);
      path_.pop_back();
      entries.emplace_back(std::move(name), std::move(converted));
    }
    return out;
  }

  tessil::Json array(PyObject* sequence, int depth) {
    tessil::Json out = tessil::Json::array();
    const bool is_list = PyList_Check(sequence);
    const Py_ssize_t size = is_list ? PyList_GET_SIZE(sequence) : PyTuple_GET_SIZE(sequence);
    out.get_ref<tessil::Json::array_t&>().reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = is_list ? PyList_GET_ITEM(sequence, i) : PyTuple_GET_ITEM(sequence, i);
      py::object item_ref = py::reinterpret_borrow<py::object>(item);
      path_.push_back({nullptr, i, true});
      out.push_back(convert(item, depth + 1));
      path_.pop_back();
    }
    return out;
  }

  std::string root_;
  std::vector<PathStep> path_;
};

}  // namespace

tessil::Json to_json(PyObject* value, const char* prefix, const char* root) {
  Converter converter(root);
  try {
    return converter.convert(value, 0);
  } catch (const ConversionFailure& failure) {
    std::string message = prefix + failure.reason;
    const std::string where = converter.location();
    if (!where.empty()) message += " at " + where;
    raise(failure.type, message);
  }
}

bool to_json_at(PyObject* value, int depth, tessil::Json& out) {
  Converter converter("");
  try {
    out = converter.convert(value, depth);
    return true;
  } catch (const ConversionFailure&) {
    return false;
  } catch (const PythonError&) {
    PyErr_Clear();
    return false;
  }
}

}  // namespace orvane_py
