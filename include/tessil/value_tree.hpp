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
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

  Node null() { return add(Slot{Kind::Null, {.integer = 0}, 0}); }
  Node boolean(bool b) { return add(Slot{Kind::Bool, {.integer = b ? 1 : 0}, 0}); }
  Node integer(std::int64_t i) { return add(Slot{Kind::Int, {.integer = i}, 0}); }
  // Integers above INT64_MAX (an Int node holds every smaller one).
  Node unsigned_integer(std::uint64_t u) { return add(Slot{Kind::Unsigned, {.unsigned_integer = u}, 0}); }
  Node number(double d) { return add(Slot{Kind::Float, {.real = d}, 0}); }
  Node borrowed(std::string_view text) { return add(Slot{Kind::Text, {.data = text.data()}, text.size()}); }
  // Text the tree keeps until it is cleared, for a text node or a key.
  std::string_view keep(std::string text) { return kept_.emplace_back(std::move(text)); }
  Node list(std::span<const Node> items) {
    const std::size_t first = items_.size();
    items_.insert(items_.end(), items.begin(), items.end());
    return add(Slot{Kind::List, {.first = first}, items.size()});
  }
  // Keys are not checked for repeats: a host's own mapping has none.
  Node map(std::span<const Entry> entries) {
    const std::size_t first = entries_.size();
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    return add(Slot{Kind::Map, {.first = first}, entries.size()});
  }

  Kind kind(Node n) const noexcept { return slots_[n].kind; }
  bool boolean(Node n) const noexcept { return slots_[n].value.integer != 0; }
  std::int64_t integer(Node n) const noexcept { return slots_[n].value.integer; }
  std::uint64_t unsigned_integer(Node n) const noexcept { return slots_[n].value.unsigned_integer; }
  double number(Node n) const noexcept { return slots_[n].value.real; }
  std::string_view text(Node n) const noexcept { return {slots_[n].value.data, slots_[n].size}; }
  std::span<const Node> items(Node n) const noexcept {
    return {items_.data() + slots_[n].value.first, slots_[n].size};
  }
  std::span<const Entry> entries(Node n) const noexcept {
    return {entries_.data() + slots_[n].value.first, slots_[n].size};
  }

 private:
  struct Slot {
    Kind kind;
    union {
      std::int64_t integer;
      std::uint64_t unsigned_integer;
      double real;
      const char* data;
      std::size_t first;  // of a list's items or a map's entries
    } value;
    std::size_t size;  // of a text, a list or a map
  };
  Node add(const Slot& slot) {
    slots_.push_back(slot);
    return static_cast<Node>(slots_.size() - 1);
  }

  std::vector<Slot> slots_;
  std::vector<Node> items_;
  std::vector<Entry> entries_;
  std::deque<std::string> kept_;  // a deque: its strings never move
};

}  // namespace tessil
