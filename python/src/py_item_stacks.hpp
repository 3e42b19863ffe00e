// The stacks on which the module's converters of Python containers into
// Jinja engine values gather a container's items before handing them to the
// context builder in one call (ContextBuilder::list_of / map_of).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "engines/jinja/jinja.hpp"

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

// One pair of stacks per thread, kept from one conversion to the next so
// that a conversion allocates none. A conversion that failed may leave slots
// taken: each new one starts from empty.
class ItemStacks {
 public:
  using Item = tessil::jinja::ContextBuilder::Item;
  using Pair = tessil::jinja::ContextBuilder::Pair;

  ItemStacks() : stacks_(thread_stacks()) {
    stacks_.items.clear();
    stacks_.pairs.clear();
  }
  // A huge context's stacks are given back rather than kept.
  ~ItemStacks() {
    stacks_.items.trim(kKeep);
    stacks_.pairs.trim(kKeep);
  }
  ItemStacks(const ItemStacks&) = delete;
  ItemStacks& operator=(const ItemStacks&) = delete;

  ItemStack<Item>& items() noexcept { return stacks_.items; }
  ItemStack<Pair>& pairs() noexcept { return stacks_.pairs; }

  // The items of the list or tuple `o`, each made by `convert`, handed to
  // `builder` as one list (a tuple when `tuple`). Converting runs no Python
  // code and the GIL is held: the size holds.
  template <class Convert>
  Item list_from(tessil::jinja::ContextBuilder& builder, PyObject* o, bool tuple, Convert&& convert) {
    const bool list = PyList_Check(o);
    const Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
    ItemStack<Item>& slots = items();
    const std::size_t base = slots.open(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      const Item item = convert(list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i));
      slots[base + static_cast<std::size_t>(i)] = item;  // after convert: the storage may have moved
    }
    return builder.list_of(slots.close(base), tuple);
  }

 private:
  static constexpr std::size_t kKeep = std::size_t{1} << 12;
  struct Stacks {
    ItemStack<Item> items;
    ItemStack<Pair> pairs;
  };
  static Stacks& thread_stacks() {
    thread_local Stacks stacks;
    return stacks;
  }
  Stacks& stacks_;
};

}  // namespace orvane_py
