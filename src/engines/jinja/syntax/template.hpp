// A parsed template (internal definition of jinja.hpp's Template).
//
// Owns, all in its arena, its name, its normalised source text, the syntax
// tree, the constant values the tree refers to, and the symbol table: every
// name the template mentions is numbered at parse time, so lookups at render
// time compare integers, and context keys the template never mentions are
// never converted. Immutable after parsing.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/environment.hpp"
#include "engines/jinja/syntax/ast.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

// A growable array whose storage comes from an arena: while the arena's
// block has room it costs no allocation of its own (with the name and the
// source in the arena too, a small template's parse allocates the template
// alone, besides what the interpreter adds). Regrowing leaves
// the old copy in the arena (at most as much again as the final size). The
// items' destructors run when the array goes, before the arena does.
template <class T>
class ArenaVector {
 public:
  explicit ArenaVector(Arena& arena) noexcept : arena_(&arena) {}
  ArenaVector(const ArenaVector&) = delete;
  ArenaVector& operator=(const ArenaVector&) = delete;
  ~ArenaVector() { std::destroy(data_, data_ + size_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  void reserve(std::size_t n) {
    if (n > capacity_) regrow(n);
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) [[unlikely]]
      regrow(capacity_ == 0 ? 16 : capacity_ * 2);
    T* item = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
    ++size_;
    return *item;
  }
  void push_back(const T& item) { emplace_back(item); }

 private:
  void regrow(std::size_t n) {
    T* bigger = static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
    for (std::size_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(bigger + i)) T(std::move(data_[i]));
      data_[i].~T();
    }
    data_ = bigger;
    capacity_ = n;
  }

  Arena* arena_;
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Name -> symbol number, open addressing with linear probing. Names are views
// (into the template's source or static texts), so a new name costs no
// allocation; a parse builds one of these for every render call.
class SymbolTable {
 public:
  // A free slot has no name (null data; names are never null): a new table
  // is all zero bytes, which costs less to fill than a marker in each slot.
  struct Entry {  // 16 bytes: four to a cache line
    const char* name;  // the name's bytes; null in a free slot
    std::uint32_t size;  // names are tokens of a template: far below 4 GiB
    std::uint32_t second;  // the symbol number
    bool free() const { return name == nullptr; }
    std::string_view first() const { return {name, size}; }
  };

  // Slots come from `arena` (see ArenaVector), which outlives the table.
  explicit SymbolTable(Arena& arena) noexcept : arena_(&arena) {}
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  // The entry of `name`, or end() when the template never mentions it.
  const Entry* find(std::string_view name) const {
    if (capacity_ == 0) return end();
    const Entry& e = slots_[probe(name)];
    return e.free() ? end() : &e;
  }
  const Entry* end() const { return nullptr; }
  std::size_t size() const { return count_; }

  // Room for `names` names without regrowing: a parse knows roughly how many
  // it will meet from the template's size, and each regrow rehashes all.
  void reserve(std::size_t names) {
    std::size_t size = 16;
    while (size < names * 2) size *= 2;
    if (size > capacity_) rehash(size);
  }

  // The number of `name`; `next` (recorded) when it is new. Inline with its
  // probe: the parser interns every name it meets, and the calls cost more
  // than the hash. The table must have room reserved (reserve()) before the
  // first name; it grows only when a name is added, so that the names met
  // again (most of them) pass no size test.
  [[gnu::always_inline]] std::uint32_t intern(std::string_view name, std::uint32_t next) {
    std::size_t i = probe(name);
    if (!slots_[i].free()) return slots_[i].second;
    if ((count_ + 1) * 2 > capacity_) [[unlikely]] {
      grow();
      i = probe(name);
    }
    slots_[i] = {name.data(), static_cast<std::uint32_t>(name.size()), next};
    ++count_;
    return next;
  }

 private:
  // Reads the first and the last (up to) eight bytes and the length: names
  // are short, and a collision costs only a probe.
  [[gnu::always_inline]] static std::size_t hash(std::string_view s) {
    const std::size_t n = s.size();
    std::uint64_t a = 0, b = 0;
    if (n >= 8) {
      std::memcpy(&a, s.data(), 8);
      std::memcpy(&b, s.data() + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t x = 0, y = 0;
      std::memcpy(&x, s.data(), 4);
      std::memcpy(&y, s.data() + n - 4, 4);
      a = x;
      b = y;
    } else if (n != 0) {
      // First, middle and last byte: all of a name of up to three.
      a = static_cast<unsigned char>(s[0]) | static_cast<unsigned>(static_cast<unsigned char>(s[n / 2])) << 8 |
          static_cast<unsigned>(static_cast<unsigned char>(s[n - 1])) << 16;
    }
    // Mixed by one more multiply; the probe takes the top bits, which
    // depend on every input bit.
    return static_cast<std::size_t>((a ^ ((b + n) * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull);
  }
  [[gnu::always_inline]] std::size_t probe(std::string_view name) const {
    const std::size_t mask = capacity_ - 1;
    std::size_t i = hash(name) >> shift_;
    while (!slots_[i].free()) {
      const std::string_view k = slots_[i].first();
      if (k.size() == name.size() && same_bytes(k.data(), name.data(), k.size())) break;
      i = (i + 1) & mask;
    }
    return i;
  }
  [[gnu::noinline]] void grow() { rehash(capacity_ == 0 ? 128 : capacity_ * 2); }
  void rehash(std::size_t size) {
    const Entry* const old = slots_;
    const std::size_t old_capacity = capacity_;
    slots_ = static_cast<Entry*>(arena_->allocate(size * sizeof(Entry), alignof(Entry)));
    std::memset(static_cast<void*>(slots_), 0, size * sizeof(Entry));  // zero bytes: all free
    capacity_ = size;
    shift_ = static_cast<unsigned>(64 - std::countr_zero(size));
    for (std::size_t i = 0; i < old_capacity; ++i)
      if (!old[i].free()) slots_[probe(old[i].first())] = old[i];
  }

  Arena* arena_;
  Entry* slots_ = nullptr;  // capacity_ of them: zero or a power of two, at most half full
  std::size_t capacity_ = 0;
  unsigned shift_ = 64;  // 64 less the bits of capacity_ (set with the slots): the top bits of a hash pick its slot
  std::size_t count_ = 0;
};

class Template {
  // The arena's first block, inside the template: a parse (done on every
  // render call of a template given as text) allocates the template and
  // the room for a small tree at once. Declared before the arena, which
  // starts in it.
  alignas(std::max_align_t) char first_block_[16384];

 public:
  // Written out (not defaulted) so that make_shared's value-initialisation
  // leaves the first block unzeroed: every other member has its initialiser.
  Template() {}  // NOLINT(modernize-use-equals-default)

  std::string_view name;    // in the arena
  std::string_view source;  // in the arena, NUL after it; newlines normalised to "\n", trailing one dropped
  Arena arena{first_block_, sizeof first_block_, 2 * sizeof first_block_};  // the tree and the texts it copies
  Body root;
  ArenaVector<Value> constants{arena};
  ArenaVector<std::string_view> symbol_names{arena};  // by symbol number
  // By symbol number: the built-in global of that name (range, joiner...),
  // else an undefined value of that name; every render starts its top level
  // from a copy. Filled when the parse is complete (resolve_globals, in the
  // interpreter), before the template can be shared: read-only after.
  ArenaVector<Value> initial_globals{arena};
  SymbolTable symbols{arena};
  Environment environment;  // the settings it was parsed in

  // Numbers of the names the interpreter binds itself.
  std::uint32_t loop_symbol = 0;
  std::uint32_t varargs_symbol = 0;
  std::uint32_t kwargs_symbol = 0;
  std::uint32_t caller_symbol = 0;

  // Size of the last output rendered from this template: the next render
  // reserves about as much, so that a kept template's output is not regrown
  // and copied several times on the way. Only a hint (relaxed).
  mutable std::atomic<std::size_t> last_output_size{0};

  [[gnu::always_inline]] std::uint32_t symbol(std::string_view name) {
    const auto next = static_cast<std::uint32_t>(symbol_names.size());
    const std::uint32_t number = symbols.intern(name, next);
    if (number == next) symbol_names.push_back(name);
    return number;
  }
};

}  // namespace tessil::jinja
