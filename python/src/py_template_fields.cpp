#include "py_template_fields.hpp"

#include <cmath>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "py_item_stacks.hpp"
#include "py_json.hpp"
#include "py_support.hpp"

namespace orvane_py {

namespace {

using Builder = tessil::jinja::ContextBuilder;
using Item = Builder::Item;

// Keeps every str whose UTF-8 text the values borrow: a logging handler run
// during the render could otherwise drop the last reference to one.
class PyFieldValues final : public tessil::TemplateFieldValues {
 public:
  ~PyFieldValues() override {
    for (PyObject* o : kept_) Py_DECREF(o);
  }
  // Takes over the references to `objects` (in one allocation).
  void adopt(std::span<PyObject* const> objects) { kept_.assign(objects.begin(), objects.end()); }

 private:
  std::vector<PyObject*> kept_;
};

// A value the JSON conversion would refuse: the caller takes that path.
struct Decline {};

// The JSON conversion's rules (py_json.cpp), in its order of checks, with the
// engine's conversion of the JSON it would make (engines/jinja: from_json)
// applied at once.
class Converter {
 public:
  explicit Converter(PyFieldValues& out) : out_(out), b_(out.builder()), kept_(thread_kept()) { kept_.clear(); }
  // A conversion given up lets go of the references it took.
  ~Converter() {
    for (PyObject* o : kept_.close(0)) Py_DECREF(o);
    kept_.trim(std::size_t{1} << 12);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // A container's item: a str or a dict, the usual ones, without the
  // dispatch call.
  [[gnu::always_inline]] Item item(PyObject* o, int depth) {
    PyTypeObject* const type = Py_TYPE(o);
    if (type == &PyUnicode_Type) return text(o);
    if (type == &PyDict_Type) return dict(o, depth);
    return convert(o, depth);
  }

  Item convert(PyObject* o, int depth) {
    // The common exact types first (no subtype checks), then the JSON
    // conversion's checks in its order.
    PyTypeObject* const type = Py_TYPE(o);
    if (type == &PyUnicode_Type) return text(o);
    if (type == &PyDict_Type) return dict(o, depth);
    if (type == &PyList_Type) return sequence(o, depth);
    if (o == Py_None) return Item();
    if (PyBool_Check(o)) return Item::boolean(o == Py_True);
    if (PyLong_Check(o)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return Item::integer(v);
      PyErr_Clear();
      // Beyond 64-bit signed: whatever the JSON conversion makes of it.
      return b_.json(to_json(o, ""));
    }
    if (PyFloat_Check(o)) {
      const double d = PyFloat_AS_DOUBLE(o);
      if (!std::isfinite(d)) throw Decline{};
      return Item::number(d);
    }
    if (PyUnicode_Check(o)) return text(o);
    if (PyDict_Check(o)) return dict(o, depth);
    if (PyList_Check(o) || PyTuple_Check(o)) return sequence(o, depth);
    throw Decline{};
  }

  // Borrowed UTF-8 (CPython keeps it in the object); lone surrogates have
  // none and get the library's replacement, as in the JSON conversion.
  // ASCII text, the usual kind, inline; the rest out of line.
  [[gnu::always_inline]] Item text(PyObject* o) {
    if (PyUnicode_IS_COMPACT_ASCII(o)) {
      keep(o);
      return Item::borrowed(
          {static_cast<const char*>(PyUnicode_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))});
    }
    return other_text(o);
  }
  [[gnu::noinline]] Item other_text(PyObject* o) {
    Py_ssize_t size = 0;
    const char* utf8 = borrowed_utf8(o, size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return b_.text(utf8_of(o).take());
    }
    keep(o);
    return Item::borrowed(std::string_view(utf8, static_cast<std::size_t>(size)));
  }

 private:
  Item dict(PyObject* o, int depth) {
    if (depth >= kJsonMaxDepth) throw Decline{};
    ItemStack<ItemStacks::Pair>& pairs = stacks_.pairs();
    const std::size_t base = pairs.open(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    std::size_t at = base;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    // Converting runs no Python code and the lock is held: the dict holds.
    while (PyDict_Next(o, &pos, &k, &v)) {
      if (!PyUnicode_Check(k)) throw Decline{};
      const Item key = text(k);
      const Item value = item(v, depth + 1);
      pairs[at++] = {key, value};
    }
    return b_.map_of(pairs.close(base));
  }

  // A list or tuple; a tuple becomes a JSON array, so a list here.
  Item sequence(PyObject* o, int depth) {
    if (depth >= kJsonMaxDepth) throw Decline{};
    return stacks_.list_from(b_, o, false, [&](PyObject* element) { return item(element, depth + 1); });
  }

 public:
  // A reference to each str object the values borrow from, gathered while
  // converting and handed to the values at the end.
  void keep(PyObject* o) {
    Py_INCREF(o);
    kept_.push(o);
  }
  void finish() { out_.adopt(kept_.close(0)); }

 private:
  static ItemStack<PyObject*>& thread_kept() {
    thread_local ItemStack<PyObject*> kept;
    return kept;
  }

  PyFieldValues& out_;
  Builder& b_;
  ItemStacks stacks_;
  ItemStack<PyObject*>& kept_;
};

}  // namespace

std::shared_ptr<tessil::TemplateFieldValues> template_field_values(PyObject* fields) {
  auto out = std::make_shared<PyFieldValues>();
  Converter convert(*out);
  try {
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(fields, &pos, &k, &v)) {
      if (!PyUnicode_Check(k)) return nullptr;
      Py_ssize_t size = 0;
      const char* utf8 = borrowed_utf8(k, size);
      // A name with lone surrogates (no UTF-8 form): left to the JSON path.
      if (utf8 == nullptr) {
        PyErr_Clear();
        return nullptr;
      }
      convert.keep(k);
      // The dict itself sits one level below the config.
      out->add(std::string_view(utf8, static_cast<std::size_t>(size)), convert.convert(v, 2));
    }
  } catch (const Decline&) {
    return nullptr;
  } catch (const PythonError&) {
    // Raised by the JSON conversion of one value, or a failing encode: the
    // JSON path meets the same and raises it properly.
    PyErr_Clear();
    return nullptr;
  }
  convert.finish();
  return out;
}

}  // namespace orvane_py
