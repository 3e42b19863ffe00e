// The stacks on which the module's walks (py_walk.hpp) gather a container's
// items before handing them over in one call (the library's value tree, the
// Jinja context builder).
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

namespace orvane_py {

// Room for a container's items is taken at once (its size is known before
// its items are converted), and its nested containers take theirs above it
// and give it back before it is handed over. Slots are addressed by index:
// a nested container may move the storage.
template <class T>
class ItemStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  ItemStack() = default;
  ~ItemStack() { ::operator delete(data_); }
  ItemStack(const ItemStack&) = delete;
  ItemStack& operator=(const ItemStack&) = delete;

  // Takes `n` slots on top; returns the index of the first.
  std::size_t open(std::size_t n) {
    if (n > capacity_ - size_) grow(size_ + n);
    const std::size_t base = size_;
    size_ += n;
    return base;
  }
  void push(const T& item) {
    const std::size_t at = open(1);  // may move the storage: data_ read after
    data_[at] = item;
  }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  // The slots from `base` up, given back.
  std::span<const T> close(std::size_t base) noexcept {
    const std::span<const T> slots(data_ + base, size_ - base);
    size_ = base;
    return slots;
  }
  // The first `count` of the slots from `base` up (the rest unused), all
  // given back.
  std::span<const T> close(std::size_t base, std::size_t count) noexcept {
    size_ = base;
    return std::span<const T>(data_ + base, count);
  }
  void clear() noexcept { size_ = 0; }
  // Storage past `keep` slots is given back.
  void trim(std::size_t keep) noexcept {
    if (capacity_ <= keep) return;
    ::operator delete(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t needed) {
    std::size_t capacity = capacity_ < 32 ? 32 : capacity_ * 2;
    while (capacity < needed) capacity *= 2;
    T* bigger = static_cast<T*>(::operator new(capacity * sizeof(T)));
    if (size_ != 0) std::memcpy(static_cast<void*>(bigger), data_, size_ * sizeof(T));
    ::operator delete(data_);
    data_ = bigger;
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace orvane_py
