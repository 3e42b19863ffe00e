// A Python value as the library's value tree (py_value_tree.hpp): the walk's
// sink that builds tree nodes, and the storage one thread reuses.
#include "py_value_tree.hpp"

#include <string_view>

#include "py_item_stacks.hpp"
#include "py_json.hpp"
#include "py_support.hpp"
#include "py_walk.hpp"

namespace orvane_py {

using Tree = tessil::ValueTree;

// The tree and the references it holds, kept from one render to the next so
// that a render allocates none of their storage.
struct PyValueTree::Storage {
  Tree tree;
  ItemStack<PyObject*> kept;  // the str objects the tree borrows from
  bool in_use = false;
};

namespace {

// A huge config's storage is given back rather than kept.
constexpr std::size_t kKeep = std::size_t{1} << 12;

PyValueTree::Storage& thread_storage() {
  thread_local PyValueTree::Storage storage;
  return storage;
}

class TreeSink {
 public:
  using Out = Tree::Node;
  using Key = std::string_view;
  struct List {
    std::size_t base;
    std::size_t count;
  };
  struct Map {
    std::size_t base;
    std::size_t at;
  };

  explicit TreeSink(PyValueTree::Storage& s) : s_(s) {}

  Out none() { return s_.tree.null(); }
  Out boolean(bool b) { return s_.tree.boolean(b); }
  Out integer(long long i) { return s_.tree.integer(i); }
  Out unsigned_integer(unsigned long long u) { return s_.tree.unsigned_integer(u); }
  Out number(double d) { return s_.tree.number(d); }
  Out text(PyObject* o) { return s_.tree.borrowed(key(o)); }
  // Borrowed UTF-8 (CPython keeps it in the object; a compact ASCII str's
  // characters are it); lone surrogates have none and get the library's
  // replacement, kept by the tree.
  [[gnu::always_inline]] Key key(PyObject* o) {
    if (PyUnicode_IS_COMPACT_ASCII(o)) {
      if (keeping_) keep(o);
      return ascii_of(o);
    }
    return other_key(o);
  }

  // Only the texts under the config's additional_template_fields are read
  // while the render runs (as engine values, which borrow them); the library
  // copies every other text while it reads the config, before any Python
  // code (a logging handler) can run. Those alone are kept alive.
  void entering(PyObject* key, int depth) {
    if (depth != 0) return;
    constexpr std::string_view kFields = "additional_template_fields";
    keeping_ = PyUnicode_Check(key) && PyUnicode_IS_COMPACT_ASCII(key) && ascii_of(key) == kFields;
  }

  // Containers are made in place in the tree: room for the items first,
  // filled as they are made.
  List open_list(Py_ssize_t n) {
    const auto count = static_cast<std::size_t>(n);
    return {s_.tree.open_list(count), count};
  }
  void put(List& list, Py_ssize_t i, Out&& item) { s_.tree.set_item(list.base + static_cast<std::size_t>(i), item); }
  Out close_list(List& list, bool) { return s_.tree.close_list(list.base, list.count); }

  Map open_map(Py_ssize_t n) {
    const std::size_t base = s_.tree.open_map(static_cast<std::size_t>(n));
    return {base, base};
  }
  void put(Map& map, Key&& key, Out&& value) { s_.tree.set_entry(map.at++, {key, value}); }
  Out close_map(Map& map) { return s_.tree.close_map(map.base, map.at - map.base); }

 private:
  [[gnu::noinline]] Key other_key(PyObject* o) {
    Py_ssize_t size = 0;
    const char* utf8 = borrowed_utf8(o, size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return s_.tree.keep(utf8_of(o).take());
    }
    if (keeping_) keep(o);
    return {utf8, static_cast<std::size_t>(size)};
  }
  void keep(PyObject* o) {
    Py_INCREF(o);
    s_.kept.push(o);
  }

  PyValueTree::Storage& s_;
  bool keeping_ = false;
};

}  // namespace

// A render run from Python code that a render called (a logging handler)
// finds the thread's storage in use and takes its own.
PyValueTree::PyValueTree() : storage_(&thread_storage()) {
  if (storage_->in_use) {
    owned_ = std::make_unique<Storage>();
    storage_ = owned_.get();
  }
  storage_->in_use = true;
  storage_->tree.clear();
  storage_->kept.clear();
}

PyValueTree::~PyValueTree() {
  for (PyObject* o : storage_->kept.close(0)) Py_DECREF(o);
  if (storage_->tree.size() > kKeep) {
    storage_->tree = tessil::ValueTree();
  } else {
    storage_->tree.clear();
  }
  storage_->kept.trim(kKeep);
  storage_->in_use = false;
}

tessil::ValueTree::Node PyValueTree::build(PyObject* value, const char* prefix) {
  TreeSink sink(*storage_);
  Walker<JsonRules, TreeSink> walker(sink);
  try {
    return walker.walk(value, 0);
  } catch (const WalkFailure&) {
    raise_refused(value, prefix, "");
  }
}

const tessil::ValueTree& PyValueTree::tree() const noexcept { return storage_->tree; }

}  // namespace orvane_py
