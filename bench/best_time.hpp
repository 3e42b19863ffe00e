// Timing for the benchmark programs that are not built on Google Benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace tessil_bench {

// Mean microseconds per call of `f`: the best of five batches, each long
// enough to last at least `batch`, so that a busy moment of the machine
// counts less.
template <class F>
double best_time_us(F&& f, std::chrono::milliseconds batch) {
  using clock = std::chrono::steady_clock;
  std::size_t n = 1;
  for (;;) {
    const auto t0 = clock::now();
    for (std::size_t i = 0; i < n; ++i) f();
    if (clock::now() - t0 >= batch) break;
    n *= 2;
  }
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = clock::now();
    for (std::size_t i = 0; i < n; ++i) f();
    best = std::min(best, std::chrono::duration<double, std::micro>(clock::now() - t0).count() / static_cast<double>(n));
  }
  return best;
}

}  // namespace tessil_bench
