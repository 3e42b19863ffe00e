// The element storage of list and map values (internal).
//
// Reads look like a std::vector's (begin/end/size/operator[]/data), without
// a branch: `data_` and `size_` always describe the elements. The storage is
// either a std::vector of its own (lists and maps made while rendering) or a
// piece of an Arena (lists and maps converted from a render's context or
// built into Bindings), which spares an allocation per object; the elements
// are destroyed by the store either way. Heap storage made while a render
// runs is counted against the render's memory budget (render_scope.hpp)
// and given back when the store dies or shrinks.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "engines/jinja/internal/arena.hpp"
#include "engines/jinja/internal/render_scope.hpp"

namespace tessil::jinja {

template <class T>
class ItemStore {
 public:
  ItemStore() noexcept = default;
  ItemStore(const ItemStore&) = delete;
  ItemStore& operator=(const ItemStore&) = delete;
  ~ItemStore() {
    destroy_arena_items();
    if (held_ != 0) RenderScope::release_active(held_);
  }

  // Takes over the vector's elements (heap storage, no copy). Fails the
  // render (the elements stay with the store) when their storage does not
  // fit in its memory budget.
  ItemStore& operator=(std::vector<T>&& items) {
    destroy_arena_items();
    arena_ = nullptr;
    capacity_ = 0;
    heap_ = std::move(items);
    sync();
    account();
    return *this;
  }

  // Switches an empty store to storage from `arena`, with room for
  // `capacity` elements (more may be added; the room then grows there).
  void use_arena(Arena& arena, std::size_t capacity) {
    arena_ = &arena;
    size_ = 0;
    capacity_ = 0;
    data_ = nullptr;
    if (capacity > 0) grow_to(capacity);
  }

  // Switches an empty store to the `size` elements already built at `data`,
  // arena storage with no room beyond them (more may still be added; the
  // room then grows in `arena`).
  void adopt_arena_items(Arena& arena, T* data, std::size_t size) noexcept {
    arena_ = &arena;
    data_ = data;
    size_ = size;
    capacity_ = size;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& front() noexcept { return data_[0]; }
  const T& front() const noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  void reserve(std::size_t n) {
    if (arena_ == nullptr) {
      heap_.reserve(n);
      sync();
      account();
    } else if (n > capacity_) {
      grow_to(n);
    }
  }

  // Appending to arena storage with room left, the usual case (converted
  // lists and maps are sized exactly), is kept small enough to inline.
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (arena_ != nullptr && size_ != capacity_) [[likely]]
      return *new (data_ + size_++) T(std::forward<Args>(args)...);
    return emplace_back_slow(std::forward<Args>(args)...);
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }

  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

 private:
  template <class... Args>
  [[gnu::noinline]] T& emplace_back_slow(Args&&... args) {
    if (arena_ == nullptr) {
      T& item = heap_.emplace_back(std::forward<Args>(args)...);
      sync();
      if (heap_.capacity() * sizeof(T) != held_) [[unlikely]] account();
      return item;
    }
    // Build the new element first: `args` may refer to an element.
    T item(std::forward<Args>(args)...);
    grow_to(capacity_ < 2 ? 4 : capacity_ * 2);
    return *new (data_ + size_++) T(std::move(item));
  }
  void sync() noexcept {
    data_ = heap_.data();
    size_ = heap_.size();
  }
  // Brings the count of the render's memory in line with the heap storage.
  void account() {
    const std::size_t now = heap_.capacity() * sizeof(T);
    if (now == held_) return;
    if (now < held_) {
      RenderScope::release_active(held_ - now);
      held_ = now;
    } else if (RenderScope::hold_active(now - held_, 0)) {
      held_ = now;
    }
  }
  // Arena storage only: moves the elements to a larger piece (the old one
  // stays with the arena).
  void grow_to(std::size_t capacity) {
    T* bigger = static_cast<T*>(arena_->allocate(sizeof(T) * capacity, alignof(T)));
    for (std::size_t i = 0; i < size_; ++i) {
      new (bigger + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    data_ = bigger;
    capacity_ = capacity;
  }
  void destroy_arena_items() noexcept {
    if (arena_ == nullptr) return;
    for (std::size_t i = 0; i < size_; ++i) data_[i].~T();
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // of arena storage
  std::size_t held_ = 0;      // bytes of heap storage counted by a render
  Arena* arena_ = nullptr;
  std::vector<T> heap_;
};

}  // namespace tessil::jinja
