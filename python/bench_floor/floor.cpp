// The cheapest call a pybind11 class method can make: the floor against which
// bench/python_bench.py measures PyFilter.write_decoded.
#include <pybind11/pybind11.h>

namespace {
struct Empty {
  void nothing() {}
  bool one_arg(const std::string&) { return false; }
};
}  // namespace

PYBIND11_MODULE(tessil_bench_floor, m) {
  pybind11::class_<Empty>(m, "Empty")
      .def(pybind11::init<>())
      .def("nothing", &Empty::nothing)
      .def("one_arg", &Empty::one_arg);
}
