// ValueTree: a request as plain values (null, booleans, numbers, text, lists
// and maps with text keys) that a host builds from its own data, so that the
// library reads it (render.hpp) without a JSON tree in between.
//
// A host walks its data once, bottom-up: the items of a list or map first,
// then the container, made in one call from the nodes it gathered. The tree
// holds nodes by index in a few flat arrays, so that building one allocates
// only when they grow; clear() keeps their storage for the next request.
// Text is borrowed (the host keeps it alive as long as the tree is read)
// unless the tree keeps it (keep()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <new>

namespace tessil {

class ValueTree {
 public:
  // A value of the tree, valid as long as the tree is not cleared.
  using Node = std::uint32_t;
  enum class Kind : std::uint8_t { Null, Bool, Int, Unsigned, Float, Text, List, Map };
  // A map entry; the key is borrowed like text.
  struct Entry {
    std::string_view key;
    Node value;
  };

  ValueTree() = default;
  ValueTree(const ValueTree&) = delete;
  ValueTree& operator=(const ValueTree&) = delete;
  ValueTree(ValueTree&&) = default;
  ValueTree& operator=(ValueTree&&) = default;

  // How many nodes the tree holds.
  std::size_t size() const noexcept { return slots_.size(); }

  // Forgets every node; the storage stays for the next tree.
  void clear() noexcept {
    slots_.clear();
    items_.clear();
    entries_.clear();
    kept_.clear();
  }

  Node null() { return add(Kind::Null, {.integer = 0}, 0); }
  Node boolean(bool b) { return add(Kind::Bool, {.integer = b ? 1 : 0}, 0); }
  Node integer(std::int64_t i) { return add(Kind::Int, {.integer = i}, 0); }
  // Integers above INT64_MAX (an Int node holds every smaller one).
  Node unsigned_integer(std::uint64_t u) { return add(Kind::Unsigned, {.unsigned_integer = u}, 0); }
  Node number(double d) { return add(Kind::Float, {.real = d}, 0); }
  Node borrowed(std::string_view text) { return add(Kind::Text, {.data = text.data()}, text.size()); }
  // Text the tree keeps until it is cleared, for a text node or a key.
  std::string_view keep(std::string text) { return kept_.emplace_back(std::move(text)); }
  Node list(std::span<const Node> items) { return add(Kind::List, {.first = items_.append(items)}, items.size()); }
  // Keys are not checked for repeats: a host's own mapping has none.
  Node map(std::span<const Entry> entries) {
    return add(Kind::Map, {.first = entries_.append(entries)}, entries.size());
  }

  // A list or map made in place, for a host that knows a container's size
  // before its items: open_list(n) takes room for n items (the index of the
  // first), set_item fills them by index while other values are made, and
  // close_list makes the list of the first `count`. Maps alike.
  std::size_t open_list(std::size_t n) { return items_.extend(n); }
  void set_item(std::size_t at, Node item) noexcept { items_.at(at) = item; }
  Node close_list(std::size_t first, std::size_t count) { return add(Kind::List, {.first = first}, count); }
  std::size_t open_map(std::size_t n) { return entries_.extend(n); }
  void set_entry(std::size_t at, const Entry& entry) noexcept { entries_.at(at) = entry; }
  Node close_map(std::size_t first, std::size_t count) { return add(Kind::Map, {.first = first}, count); }

  Kind kind(Node n) const noexcept { return slots_[n].kind; }
  bool boolean(Node n) const noexcept { return slots_[n].value.integer != 0; }
  std::int64_t integer(Node n) const noexcept { return slots_[n].value.integer; }
  std::uint64_t unsigned_integer(Node n) const noexcept { return slots_[n].value.unsigned_integer; }
  double number(Node n) const noexcept { return slots_[n].value.real; }
  std::string_view text(Node n) const noexcept { return {slots_[n].value.data, slots_[n].size}; }
  std::span<const Node> items(Node n) const noexcept { return {items_.data() + slots_[n].value.first, slots_[n].size}; }
  std::span<const Entry> entries(Node n) const noexcept {
    return {entries_.data() + slots_[n].value.first, slots_[n].size};
  }

 private:
  union Value {
    std::int64_t integer;
    std::uint64_t unsigned_integer;
    double real;
    const char* data;
    std::size_t first;  // of a list's items or a map's entries
  };
  struct Slot {
    Kind kind;
    Value value;
    std::size_t size;  // of a text, a list or a map
  };

  // A growing array of plain values: appending is a check and a copy, with
  // the growth out of line (a host appends once per value it converts).
  template <class T>
  class Array {
   public:
    Array() = default;
    Array(Array&& other) noexcept : data_(std::exchange(other.data_, nullptr)),
                                    size_(std::exchange(other.size_, 0)),
                                    capacity_(std::exchange(other.capacity_, 0)) {}
    Array& operator=(Array&& other) noexcept {
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
      std::swap(capacity_, other.capacity_);
      return *this;
    }
    ~Array() { ::operator delete(data_); }

    std::size_t size() const noexcept { return size_; }
    const T* data() const noexcept { return data_; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    void clear() noexcept { size_ = 0; }
    T& at(std::size_t i) noexcept { return data_[i]; }
    // Takes `n` more slots, unfilled; returns where they start.
    std::size_t extend(std::size_t n) {
      const std::size_t at = size_;
      if (n > capacity_ - size_) [[unlikely]]
        grow(size_ + n);
      size_ += n;
      return at;
    }
    void push(const T& item) {
      if (size_ == capacity_) [[unlikely]]
        grow(size_ + 1);
      data_[size_++] = item;
    }
    // Returns where `items` start.
    std::size_t append(std::span<const T> items) {
      const std::size_t at = size_;
      if (items.size() > capacity_ - size_) [[unlikely]]
        grow(size_ + items.size());
      if (!items.empty()) std::memcpy(static_cast<void*>(data_ + at), items.data(), items.size() * sizeof(T));
      size_ += items.size();
      return at;
    }

   private:
    static_assert(std::is_trivially_copyable_v<T>);
    [[gnu::noinline]] void grow(std::size_t needed) {
      std::size_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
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

  Node add(Kind kind, Value value, std::size_t size) {
    slots_.push(Slot{kind, value, size});
    return static_cast<Node>(slots_.size() - 1);
  }

  Array<Slot> slots_;
  Array<Node> items_;
  Array<Entry> entries_;
  std::deque<std::string> kept_;  // a deque: its strings never move
};

}  // namespace tessil
