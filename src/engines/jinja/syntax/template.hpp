// A parsed template (internal definition of jinja.hpp's Template).
//
// Owns its normalised source text, the syntax tree (in an arena), the
// constant values the tree refers to, and the symbol table: every name the
// template mentions is numbered at parse time, so lookups at render time
// compare integers, and context keys the template never mentions are never
// converted. Immutable after parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/environment.hpp"
#include "engines/jinja/syntax/ast.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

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

  SymbolTable() = default;
  SymbolTable(const SymbolTable&) = default;
  SymbolTable& operator=(const SymbolTable&) = default;
  // A moved-from table must be empty, capacity included.
  SymbolTable(SymbolTable&& other) noexcept
      : slots_(std::move(other.slots_)),
        capacity_(std::exchange(other.capacity_, 0)),
        count_(std::exchange(other.count_, 0)) {
    other.slots_.clear();
  }
  SymbolTable& operator=(SymbolTable&& other) noexcept {
    slots_ = std::move(other.slots_);
    other.slots_.clear();
    count_ = std::exchange(other.count_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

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

  // The number of `name`; `next` (recorded) when it is new.
  std::uint32_t intern(std::string_view name, std::uint32_t next) {
    if ((count_ + 1) * 2 > capacity_) grow();
    Entry& e = slots_[probe(name)];
    if (!e.free()) return e.second;
    e = {name.data(), static_cast<std::uint32_t>(name.size()), next};
    ++count_;
    return next;
  }

 private:
  // Reads the first and the last (up to) eight bytes and the length: names
  // are short, and a collision costs only a probe.
  static std::size_t hash(std::string_view s) {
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
    } else {
      for (std::size_t i = 0; i < n; ++i) a = (a << 8) | static_cast<unsigned char>(s[i]);
    }
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ ((b + n) * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  std::size_t probe(std::string_view name) const {
    const std::size_t mask = capacity_ - 1;
    std::size_t i = hash(name) & mask;
    while (!slots_[i].free()) {
      const std::string_view k = slots_[i].first();
      if (k.size() == name.size() && same_bytes(k.data(), name.data(), k.size())) break;
      i = (i + 1) & mask;
    }
    return i;
  }
  // Names are mostly short: compare them inline rather than through a
  // memcmp call.
  // Two overlapping loads of the widest size that fits cover 2 to 16 bytes.
  template <class T>
  static T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8)
      return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
             load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
    if (n >= 4)
      return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
             load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
    if (n >= 2)
      return load<std::uint16_t>(a) == load<std::uint16_t>(b) &&
             load<std::uint16_t>(a + n - 2) == load<std::uint16_t>(b + n - 2);
    return n == 0 || a[0] == b[0];
  }
  void grow() { rehash(capacity_ == 0 ? 128 : capacity_ * 2); }
  void rehash(std::size_t size) {
    std::vector<Entry> old = std::move(slots_);
    slots_ = std::vector<Entry>(size);  // zero bytes: all free
    capacity_ = size;
    for (const Entry& e : old)
      if (!e.free()) slots_[probe(e.first())] = e;
  }

  std::vector<Entry> slots_;  // size is zero or a power of two, at most half full
  std::size_t capacity_ = 0;  // slots_.size(), kept apart from the vector's own bookkeeping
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

  std::string name;
  std::string source;  // newlines normalised to "\n", trailing one dropped
  Arena arena{first_block_, sizeof first_block_, 2 * sizeof first_block_};  // the tree and the texts it copies
  Body root;
  std::vector<Value> constants;
  std::vector<std::string_view> symbol_names;  // by symbol number
  // By symbol number: the built-in global of that name (range, joiner...),
  // else an undefined value of that name; every render starts its top level
  // from a copy. Filled when the parse is complete (resolve_globals, in the
  // interpreter), before the template can be shared: read-only after.
  std::vector<Value> initial_globals;
  SymbolTable symbols;
  Environment environment;  // the settings it was parsed in

  // Numbers of the names the interpreter binds itself.
  std::uint32_t loop_symbol = 0;
  std::uint32_t varargs_symbol = 0;
  std::uint32_t kwargs_symbol = 0;
  std::uint32_t caller_symbol = 0;

  std::uint32_t symbol(std::string_view name) {
    const auto next = static_cast<std::uint32_t>(symbol_names.size());
    const std::uint32_t number = symbols.intern(name, next);
    if (number == next) symbol_names.push_back(name);
    return number;
  }
};

}  // namespace tessil::jinja
