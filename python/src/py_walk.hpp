// The module's one walk over Python values, for every conversion of a
// caller's data: a config or option value into JSON (py_json.hpp), a render
// config into the library's value tree (py_value_tree.hpp), a chat template's
// context into engine values (py_chat_template.cpp).
//
// A walk is parameterised by its rules (what it accepts, how deep, its error
// texts; JsonRules and ContextRules below) and by its sink, which makes the
// values:
//   Out none() boolean(b) integer(i) unsigned_integer(u) number(d) text(str)
//   Key key(str)                          a str dict key
//   List open_list(n)  put(List&, i, Out&&)  Out close_list(List&, tuple)
//   Map open_map(n)    put(Map&, Key&&, Out&&)  Out close_map(Map&)
//   Key key_of(Out&&)                     a key of another type (rules with
//                                         kAnyKeys only)
// Checks run in one order for all rules: exact str, dict and list first (the
// usual values), then None, bool (before int: True is an int), int, float,
// the subclasses, and last the depth limit before refusing anything else.
//
// Walking runs no Python code and the interpreter lock is held, so the
// borrowed objects hold for the walk.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py_support.hpp"

namespace orvane_py {

// A value the rules refuse: the exception to raise and its reason, and, for
// rules that name where (kPath), the path from the walked value down to it,
// innermost step first. Keeping the path costs the walk of every accepted
// value, so a walk runs without it and, when it meets a refused value, runs
// again with it (Located<Rules>) to say where.
struct WalkFailure {
  struct Step {
    std::string key;  // when !is_index
    Py_ssize_t index = 0;
    bool is_index = false;
  };
  PyObject* type;
  std::string reason;
  std::vector<Step> path;

  // "<root>[0].content" (a key right after an empty root takes no dot).
  std::string location(std::string_view root) const {
    std::string out(root);
    for (auto step = path.rbegin(); step != path.rend(); ++step) {
      if (step->is_index) {
        out += '[' + std::to_string(step->index) + ']';
      } else {
        if (!out.empty()) out += '.';
        out += step->key;
      }
    }
    return out;
  }
};

// JSON's rules: what a JSON value can hold, at most 128 levels deep (the JSON
// text reader's limit), tuples as lists, str keys only.
struct JsonRules {
  static constexpr int kMaxDepth = 128;
  static constexpr bool kPath = false;
  static constexpr bool kFiniteFloats = true;
  static constexpr bool kAnyKeys = false;
  static constexpr bool kTuples = false;
  static std::string too_deep() { return "nesting deeper than 128 levels"; }
  static std::string int_out_of_range() { return "int out of the 64-bit range"; }
  static std::string not_finite(double d) {
    return std::isnan(d) ? "NaN is not a JSON number" : "infinity is not a JSON number";
  }
  static WalkFailure bad_key(PyObject* key) {
    return {PyExc_ValueError, std::string("dict keys must be str, not ") + type_name(key), {}};
  }
  static WalkFailure tuple_key() { return {PyExc_ValueError, "", {}}; }  // unused: str keys only
  static std::string not_a_value(PyObject* o) {
    return std::string("object of type '") + type_name(o) +
           "' is not JSON-like (expected dict, list, tuple, str, int, float, bool or None)";
  }
};

// The same rules, keeping the path of a refused value.
template <class Rules>
struct Located : Rules {
  static constexpr bool kPath = true;
};

// A template context's rules: what the engine holds, as deep as it nests
// lists and maps (which also stops a container that holds itself), tuples
// kept, keys of any value type but tuple (the engine cannot look up by a
// list). Errors name no path.
struct ContextRules {
  static constexpr int kMaxDepth = 512;
  static constexpr bool kPath = false;
  static constexpr bool kFiniteFloats = false;
  static constexpr bool kAnyKeys = true;
  static constexpr bool kTuples = true;
  static std::string too_deep() { return "Invalid context: nesting deeper than 512 levels"; }
  static std::string int_out_of_range() {
    return "Invalid context: an int outside the 64-bit range cannot be used in a template";
  }
  static std::string not_finite(double) { return {}; }  // unused: every float is taken
  static WalkFailure bad_key(PyObject*) { return {PyExc_TypeError, "", {}}; }  // unused: any key
  static WalkFailure tuple_key() {
    return {PyExc_TypeError, "Invalid context: a tuple cannot be a dict key in a template context", {}};
  }
  static std::string not_a_value(PyObject* o) {
    return std::string("Invalid context: a value of type ") + type_name(o) +
           " cannot be used in a template (use dict, list, tuple, str, int, float, bool or None)";
  }
};

// str(key) for a key that is not a str ("?" if that fails), for paths.
inline std::string key_text(PyObject* key) {
  PyObject* text = PyObject_Str(key);
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  std::string out = utf8_of(text).take();
  Py_DECREF(text);
  return out;
}

// The characters of a compact ASCII str, which are its UTF-8 form.
inline std::string_view ascii_of(PyObject* o) noexcept {
  return {static_cast<const char*>(PyUnicode_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
}

template <class Rules, class Sink>
class Walker {
 public:
  using Out = typename Sink::Out;
  using Keys = std::vector<std::string>;

  explicit Walker(Sink& sink) : sink_(sink) {}
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // `o`, found `depth` levels below the walked root.
  Out walk(PyObject* o, int depth) {
    PyTypeObject* const type = Py_TYPE(o);
    if (type == &PyUnicode_Type) return sink_.text(o);
    if (type == &PyDict_Type) return dict(o, depth);
    if (type == &PyList_Type) return list(o, depth);
    if (o == Py_None) return sink_.none();
    if (PyBool_Check(o)) return sink_.boolean(o == Py_True);
    if (PyLong_Check(o)) return integer(o);
    if (PyFloat_Check(o)) {
      const double d = PyFloat_AS_DOUBLE(o);
      if constexpr (Rules::kFiniteFloats)
        if (!std::isfinite(d)) throw WalkFailure{PyExc_ValueError, Rules::not_finite(d), {}};
      return sink_.number(d);
    }
    if (PyUnicode_Check(o)) return sink_.text(o);
    if (PyDict_Check(o)) return dict(o, depth);
    if (PyList_Check(o) || PyTuple_Check(o)) return list(o, depth);
    check_depth(depth);  // refused first, as a container would be
    throw WalkFailure{PyExc_TypeError, Rules::not_a_value(o), {}};
  }

  // A list or tuple; with `keys`, each exact dict item is walked keeping
  // only those of its plain ASCII str keys (see dict()).
  Out list(PyObject* o, int depth, const Keys* keys = nullptr) {
    check_depth(depth);
    const bool is_list = PyList_Check(o);
    const Py_ssize_t n = is_list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
    auto frame = sink_.open_list(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* element = is_list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
      if constexpr (Rules::kPath) {
        try {
          sink_.put(frame, i, item(element, depth + 1, keys));
        } catch (WalkFailure& f) {
          f.path.push_back({{}, i, true});
          throw;
        }
      } else {
        sink_.put(frame, i, item(element, depth + 1, keys));
      }
    }
    return sink_.close_list(frame, Rules::kTuples && !is_list);
  }

  // With `keys`, an entry under a plain ASCII str key not among them is left
  // out (its value neither walked nor checked); other keys stay.
  Out dict(PyObject* o, int depth, const Keys* keys = nullptr) {
    check_depth(depth);
    auto frame = sink_.open_map(PyDict_GET_SIZE(o));
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(o, &pos, &k, &v)) {
      if (keys != nullptr && Py_TYPE(k) == &PyUnicode_Type && PyUnicode_IS_COMPACT_ASCII(k) && !has(*keys, ascii_of(k)))
        continue;
      // A sink may want to know under which key of the walked dict it is.
      if constexpr (requires { sink_.entering(k, depth); }) sink_.entering(k, depth);
      auto key = this->key(k, depth);
      if constexpr (Rules::kPath) {
        try {
          sink_.put(frame, std::move(key), item(v, depth + 1));
        } catch (WalkFailure& f) {
          // A template context's keys may be of any type: named as str() names them.
          f.path.push_back({PyUnicode_Check(k) ? utf8_of(k).take() : key_text(k), 0, false});
          throw;
        }
      } else {
        sink_.put(frame, std::move(key), item(v, depth + 1));
      }
    }
    return sink_.close_map(frame);
  }

 private:
  // A container's item: a str or a dict, the usual ones, without the
  // dispatch call.
  [[gnu::always_inline]] Out item(PyObject* o, int depth, const Keys* keys = nullptr) {
    PyTypeObject* const type = Py_TYPE(o);
    if (type == &PyUnicode_Type) return sink_.text(o);
    if (type == &PyDict_Type) return dict(o, depth, keys);
    return walk(o, depth);
  }

  auto key(PyObject* k, int depth) {
    if constexpr (Rules::kAnyKeys) {
      if (Py_TYPE(k) == &PyUnicode_Type) return sink_.key(k);
      if (PyTuple_Check(k)) throw Rules::tuple_key();
      return sink_.key_of(walk(k, depth + 1));
    } else {
      if (!PyUnicode_Check(k)) throw Rules::bad_key(k);
      return sink_.key(k);
    }
  }

  Out integer(PyObject* o) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) throw PythonError{};
    if (overflow == 0) return sink_.integer(v);
    // Above INT64_MAX: the unsigned 64-bit range is still exact.
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return sink_.unsigned_integer(u);
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PythonError{};
      PyErr_Clear();
    }
    throw WalkFailure{PyExc_ValueError, Rules::int_out_of_range(), {}};
  }

  static void check_depth(int depth) {
    if (depth >= Rules::kMaxDepth) throw WalkFailure{PyExc_ValueError, Rules::too_deep(), {}};
  }

  // Sizes first: the keys a template reads seldom share their size with the
  // ones it skips.
  static bool has(const Keys& keys, std::string_view key) noexcept {
    for (const std::string& k : keys)
      if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) return true;
    return false;
  }

  Sink& sink_;
};

}  // namespace orvane_py
