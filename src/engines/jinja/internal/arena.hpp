// The one bump allocator of the Jinja engine (internal).
//
// Memory comes from a chain of blocks and is never returned one piece at a
// time: everything goes when the arena goes. It serves three owners, each
// with one arena: a parsed template (its syntax tree and the texts it
// copies), a render (the lists and maps converted from its context, its
// short strings and its macro objects; see render_scope.hpp) and a set of
// bindings (the values a host builds in place).
//
// Objects made with make() have their destructors run when the arena goes
// (newest first), unless they have none to run, in which case they cost no
// bookkeeping at all (the syntax tree's nodes); make_unmanaged() skips a
// destructor known to do nothing. Raw storage from allocate()
// is just memory. An arena belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tessil::jinja {

class Arena {
 public:
  // Blocks start at `first_block` bytes and double up to 64 KiB.
  explicit Arena(std::size_t first_block = 4096) noexcept : next_block_(first_block) {}
  // Starts in `size` bytes at `first` (aligned as max_align_t), which the
  // owner keeps alive as long as the arena and frees itself; the blocks
  // after it start at `next_block` bytes. Lets an object hold its arena's
  // first block and come with it in one allocation.
  Arena(void* first, std::size_t size, std::size_t next_block) noexcept
      : cur_(static_cast<char*>(first)), end_(cur_ + size), next_block_(next_block), footprint_(size) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (Cleanup* c = cleanups_; c != nullptr;) {
      Cleanup* prev = c->prev;
      c->destroy(c);
      c = prev;
    }
    for (Block* b = blocks_; b != nullptr;) {
      Block* prev = b->prev;
      ::operator delete(b);
      b = prev;
    }
  }

  // `size` bytes aligned to `align` (a power of two, at most that of
  // max_align_t), valid until the arena goes. Forced inline: the parser
  // allocates a node for nearly every token, and a call cost more than the
  // bump itself.
  // A new arena (null cursor and end) takes the slow path too: `>=` sends
  // even an empty request there, so no separate test for the first block is
  // needed (an exact fit merely starts the next block early).
  [[gnu::always_inline]] void* allocate(std::size_t size, std::size_t align) {
    const auto at = (reinterpret_cast<std::uintptr_t>(cur_) + align - 1) & ~(std::uintptr_t{align} - 1);
    if (at + size >= reinterpret_cast<std::uintptr_t>(end_)) [[unlikely]]
      return allocate_slow(size, align);
    cur_ = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
  }

  // A T built from `args` (braces, so aggregates work too); its destructor
  // runs when the arena goes.
  template <class T, class... Args>
  T& make(Args&&... args) {
    if constexpr (std::is_trivially_destructible_v<T>) {
      return *new (allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
    } else {
      void* memory = allocate(sizeof(Owned<T>), alignof(Owned<T>));
      auto* node = new (memory) Owned<T>(std::forward<Args>(args)...);
      node->prev = cleanups_;
      node->destroy = [](Cleanup* c) noexcept { static_cast<Owned<T>*>(c)->~Owned(); };
      cleanups_ = node;
      return node->value;
    }
  }

  // A T whose destructor never runs, though it has one: for an object that
  // is known to own nothing outside this arena, so that running its
  // destructor would change nothing (the caller vouches for that). Saves
  // the cleanup record and the destructor's work at teardown.
  template <class T, class... Args>
  T& make_unmanaged(Args&&... args) {
    return *new (allocate(sizeof(T), alignof(T))) T{std::forward<Args>(args)...};
  }

  // A copy of any contiguous container (std::vector, SmallVector, span) of
  // trivially destructible items; null when it is empty.
  template <class Container, class T = std::remove_cvref_t<decltype(*std::declval<const Container&>().data())>>
  T* copy(const Container& items) {
    static_assert(std::is_trivially_destructible_v<T>);
    const std::size_t n = items.size();
    if (n == 0) return nullptr;
    // Read once: a SmallVector's data() asks where its items are each time.
    const T* const from = items.data();
    T* out = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    for (std::size_t i = 0; i < n; ++i) new (out + i) T(from[i]);
    return out;
  }
  std::string_view copy_text(std::string_view text) {
    if (text.empty()) return {};
    char* out = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(out, text.data(), text.size());
    return {out, text.size()};
  }

  // Bytes of all blocks taken so far (what the arena holds on to).
  std::size_t footprint() const noexcept { return footprint_; }

 private:
  struct Block {
    Block* prev;
  };
  struct Cleanup {
    Cleanup* prev;
    void (*destroy)(Cleanup*) noexcept;
  };
  template <class T>
  struct Owned : Cleanup {
    template <class... Args>
    explicit Owned(Args&&... args) : value{std::forward<Args>(args)...} {}
    T value;
  };

  static constexpr std::size_t kHeader = (sizeof(Block) + alignof(std::max_align_t) - 1) &
                                         ~(alignof(std::max_align_t) - 1);
  static constexpr std::size_t kMaxBlock = std::size_t{64} << 10;

  // Out of line: the common path above inlines into every allocation.
  [[gnu::noinline]] void* allocate_slow(std::size_t size, std::size_t align) {
    // A request larger than the next block gets a block of its own; the
    // current block stays in use for the small ones that follow.
    const std::size_t needed = size + align;
    if (needed > next_block_ && cur_ != nullptr) {
      char* own = new_block(needed);
      const auto at = (reinterpret_cast<std::uintptr_t>(own) + align - 1) & ~(std::uintptr_t{align} - 1);
      return reinterpret_cast<void*>(at);
    }
    const std::size_t block = needed > next_block_ ? needed : next_block_;
    if (next_block_ < kMaxBlock) next_block_ *= 2;
    cur_ = new_block(block);
    end_ = cur_ + block;
    return allocate(size, align);
  }
  char* new_block(std::size_t bytes) {
    auto* b = static_cast<Block*>(::operator new(kHeader + bytes));
    b->prev = blocks_;
    blocks_ = b;
    footprint_ += kHeader + bytes;
    return reinterpret_cast<char*>(b) + kHeader;
  }

  char* cur_ = nullptr;
  char* end_ = nullptr;
  Block* blocks_ = nullptr;
  Cleanup* cleanups_ = nullptr;
  std::size_t next_block_;
  std::size_t footprint_ = 0;
};

}  // namespace tessil::jinja
