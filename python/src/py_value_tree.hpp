// A render config dict as the library's value tree (tessil/value_tree.hpp):
// the module's walk (py_walk.hpp) under JSON's rules, once, into a tree the
// library reads and renders without JSON in between.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "tessil/value_tree.hpp"

namespace orvane_py {

class PyValueTree {
 public:
  PyValueTree();
  // Lets go of the str objects the tree borrows from: destroy with the
  // interpreter lock held.
  ~PyValueTree();
  PyValueTree(const PyValueTree&) = delete;
  PyValueTree& operator=(const PyValueTree&) = delete;

  // The tree of the render config `value` (its root node). Raises, as
  // to_json(value, prefix) does, for a value JSON cannot hold (throws
  // PythonError). The tree borrows the texts of the str objects; it keeps a
  // reference to those under additional_template_fields, the only ones read
  // while the render runs, so that Python code run then (a logging handler)
  // cannot free them.
  tessil::ValueTree::Node build(PyObject* value, const char* prefix);
  const tessil::ValueTree& tree() const noexcept;

  struct Storage;

 private:
  Storage* storage_;                // the thread's, or owned_ when that one is in use
  std::unique_ptr<Storage> owned_;
};

}  // namespace orvane_py
