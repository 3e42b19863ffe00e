// A vector that keeps its first N elements inline (internal).
//
// Call arguments and loop / macro frames hold a handful of values; keeping
// them out of the heap removes most allocations of a render.
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace tessil::jinja {

template <class T, std::size_t N>
class SmallVector {
 public:
  SmallVector() = default;

  std::size_t size() const noexcept { return heap_.empty() ? count_ : heap_.size(); }
  bool empty() const noexcept { return size() == 0; }
  T* data() noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  const T* data() const noexcept { return heap_.empty() ? inline_.data() : heap_.data(); }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size(); }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& back() noexcept { return data()[size() - 1]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (heap_.empty() && count_ < N) {
      inline_[count_] = T(std::forward<Args>(args)...);
      return inline_[count_++];
    }
    if (heap_.empty()) {
      heap_.reserve(N * 2);
      for (std::size_t i = 0; i < count_; ++i) heap_.push_back(std::move(inline_[i]));
      reset_inline();
    }
    return heap_.emplace_back(std::forward<Args>(args)...);
  }
  void push_back(T value) { emplace_back(std::move(value)); }

  template <class It>
  void assign(It first, It last) {
    clear();
    for (; first != last; ++first) emplace_back(*first);
  }

  void clear() {
    reset_inline();
    heap_.clear();
  }

  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

 private:
  void reset_inline() {
    for (std::size_t i = 0; i < count_; ++i) inline_[i] = T();
    count_ = 0;
  }

  std::array<T, N> inline_{};
  std::size_t count_ = 0;
  std::vector<T> heap_;  // holds all elements once there are more than N
};

}  // namespace tessil::jinja
