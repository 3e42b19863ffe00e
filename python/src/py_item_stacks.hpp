// The stacks on which the module's converters of Python containers into
// Jinja engine values gather a container's items before handing them to the
// context builder in one call (ContextBuilder::list_of / map_of).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engines/jinja/jinja.hpp"

namespace orvane_py {

// One pair of stacks per thread, kept from one conversion to the next so
// that a conversion allocates none; nested containers push above their
// parent's items and pop back before the parent finishes. A conversion that
// failed may leave items behind: each new one starts from empty.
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
    if (stacks_.items.capacity() > kKeep) std::vector<Item>().swap(stacks_.items);
    if (stacks_.pairs.capacity() > kKeep) std::vector<Pair>().swap(stacks_.pairs);
  }
  ItemStacks(const ItemStacks&) = delete;
  ItemStacks& operator=(const ItemStacks&) = delete;

  std::vector<Item>& items() noexcept { return stacks_.items; }
  std::vector<Pair>& pairs() noexcept { return stacks_.pairs; }

  // The items above `base`, made into a list, and popped.
  Item list(tessil::jinja::ContextBuilder& b, std::size_t base, bool tuple) {
    const Item list = b.list_of(std::span<const Item>(stacks_.items).subspan(base), tuple);
    stacks_.items.resize(base);
    return list;
  }
  // The pairs above `base`, made into a map, and popped.
  Item map(tessil::jinja::ContextBuilder& b, std::size_t base) {
    const Item map = b.map_of(std::span<const Pair>(stacks_.pairs).subspan(base));
    stacks_.pairs.resize(base);
    return map;
  }

 private:
  static constexpr std::size_t kKeep = std::size_t{1} << 12;
  struct Stacks {
    std::vector<Item> items;
    std::vector<Pair> pairs;
  };
  static Stacks& thread_stacks() {
    thread_local Stacks stacks;
    return stacks;
  }
  Stacks& stacks_;
};

}  // namespace orvane_py
