// A vector that keeps its first N elements inline (internal).
//
// Call arguments and loop / macro frames hold a handful of values; keeping
// them out of the heap removes most allocations of a render. The inline
// slots are raw storage, constructed only when used: these vectors sit on the
// stack of every call and filter, where zeroing unused slots was measurable.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace tessil::jinja {

template <class T, std::size_t N>
class SmallVector {
 public:
  // User-provided, so that value-initialisation (`Frame{parent, {}, {}}`)
  // does not zero the inline storage first.
  SmallVector() noexcept {}
  SmallVector(const SmallVector& other) { assign(other.begin(), other.end()); }
  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  ~SmallVector() { destroy_inline(); }

  std::size_t size() const noexcept { return on_heap_ ? heap_.size() : count_; }
  bool empty() const noexcept { return size() == 0; }
  T* data() noexcept { return on_heap_ ? heap_.data() : inline_data(); }
  const T* data() const noexcept { return on_heap_ ? heap_.data() : inline_data(); }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size(); }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size(); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T& back() noexcept { return data()[size() - 1]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (!on_heap_ && count_ < N) {
      T* slot = new (inline_data() + count_) T(std::forward<Args>(args)...);
      ++count_;
      return *slot;
    }
    if (!on_heap_) {
      // Build the new element first: `args` may refer to an inline element.
      T value(std::forward<Args>(args)...);
      heap_.reserve(N * 2);
      for (std::size_t i = 0; i < count_; ++i) heap_.push_back(std::move(inline_data()[i]));
      destroy_inline();
      on_heap_ = true;
      return heap_.emplace_back(std::move(value));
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
    destroy_inline();
    heap_.clear();
    on_heap_ = false;
  }

  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

 private:
  T* inline_data() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* inline_data() const noexcept { return std::launder(reinterpret_cast<const T*>(storage_)); }
  void destroy_inline() noexcept {
    for (std::size_t i = 0; i < count_; ++i) inline_data()[i].~T();
    count_ = 0;
  }

  alignas(T) unsigned char storage_[sizeof(T) * N];
  std::size_t count_ = 0;
  bool on_heap_ = false;
  std::vector<T> heap_;  // holds all elements once there are more than N
};

}  // namespace tessil::jinja
