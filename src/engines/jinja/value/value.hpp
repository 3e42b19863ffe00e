// Runtime values of the Jinja interpreter (internal; see jinja.hpp).
//
// A Value is small and cheap to copy: scalars live inline, strings are views
// that either borrow text that outlives the render (the template source, the
// caller's context JSON) or share an owned buffer, and lists, maps,
// namespaces, callables and loop states are shared objects. Lists and maps
// are never modified after construction, so sharing them is invisible;
// namespaces and loop states are the only mutable objects, as in Jinja2.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/jinja/internal/arena.hpp"
#include "engines/jinja/internal/item_store.hpp"
#include "engines/jinja/internal/ref.hpp"
#include "engines/jinja/internal/small_vector.hpp"

namespace tessil::jinja {

// Wide enough for every integer a value holds and for the exact sum,
// difference or quotient of two of them (products are checked).
__extension__ using Int128 = __int128;

enum class Kind : std::uint8_t {
  Undefined,
  None,
  Bool,
  Int,
  Float,
  String,
  List,
  Map,
  Namespace,
  Callable,
  Loop,
};

// Whether the first and the last word of `n` bytes (a word's size up to
// twice that) are equal in `a` and `b`.
template <class Word>
bool same_ends(const char* a, const char* b, std::size_t n) noexcept {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether two texts of the same size `n` hold the same bytes. Keys and the
// strings templates compare them with ('role', 'user', 'assistant') are
// short: up to 16 bytes they are compared with two overlapping loads each
// instead of a call to memcmp. Inline in every caller (the parser's symbol
// table, map look-ups, comparisons): the call would cost more than that.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return same_ends<std::uint64_t>(a, b, n);
  if (n >= 4) return same_ends<std::uint32_t>(a, b, n);
  if (n >= 2) return same_ends<std::uint16_t>(a, b, n);
  return n == 0 || a[0] == b[0];
}

struct ListObj;
struct MapObj;
struct NamespaceObj;
struct CallableObj;
struct LoopObj;

class Value {
 public:
  Value() = default;  // undefined, without a name

  static Value undefined(std::string_view name) {
    Value v;
    v.s_ = name.data();
    v.len_ = name.size();
    return v;
  }
  // An undefined value named by the string value `name`, whose storage it
  // keeps alive: a name computed while rendering (a key built from data)
  // would otherwise die before the error that quotes it.
  static Value undefined_named(const Value& name) {
    Value v = undefined(name.as_string());
    v.obj_ = name.obj_;
    return v;
  }
  static Value none() { return Value(Kind::None); }
  static Value boolean(bool b) {
    Value v(Kind::Bool);
    v.i_ = b ? 1 : 0;
    return v;
  }
  static Value integer(std::int64_t i) {
    Value v(Kind::Int);
    v.i_ = i;
    return v;
  }
  // Python has one int type; the engine's integers span [-2^63, 2^64). Those
  // above INT64_MAX (unsigned 64-bit data: ids, hashes, counters) are an
  // unsigned flavour of Int, so that int64 arithmetic, the common case,
  // stays one machine operation.
  static Value unsigned_integer(std::uint64_t u) {
    Value v(Kind::Int);
    v.i_ = static_cast<std::int64_t>(u);
    v.big_ = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return v;
  }
  // `i` must lie in [-2^63, 2^64) (see integer_result in operations.hpp).
  static Value exact_integer(Int128 i) {
    return i >= 0 ? unsigned_integer(static_cast<std::uint64_t>(i)) : integer(static_cast<std::int64_t>(i));
  }
  static Value number(double d) {
    Value v(Kind::Float);
    v.d_ = d;
    return v;
  }
  // `text` must outlive every use of the value (template source, context).
  static Value borrowed(std::string_view text) {
    Value v(Kind::String);
    v.s_ = text.data();
    v.len_ = text.size();
    return v;
  }
  // While a render runs (see RenderScope), text goes to the render's
  // arena when it fits under the arena's cap; otherwise it is held by a
  // counted buffer.
  static Value string(std::string text);
  // The same for text that the value must copy (a reused buffer).
  static Value copy_string(std::string_view text);
  // Lists and maps deeper than kMaxValueDepth are refused (RenderError).
  static Value list(std::vector<Value> items, bool tuple = false);
  // A group of the groupby filter: the tuple (grouper, list), whose items
  // are also its attributes of those names (Jinja2's named tuple).
  static Value group(Value grouper, Value list);
  static Value map(std::vector<std::pair<Value, Value>> entries);
  // A list or map owned by an arena (new_list, new_map).
  static Value arena_object(Kind kind, void* obj) {
    Value v(kind);
    v.obj_ = unowned(obj);
    return v;
  }
  static Value object(Kind kind, Ref<void> obj) {
    Value v(kind);
    v.obj_ = std::move(obj);
    return v;
  }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind k) const noexcept { return kind_ == k; }
  bool is_undefined() const noexcept { return kind_ == Kind::Undefined; }
  bool is_none() const noexcept { return kind_ == Kind::None; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  // Integers and booleans (Python's bool is an int), not floats.
  bool is_integral() const noexcept { return kind_ == Kind::Int || kind_ == Kind::Bool; }
  bool is_number() const noexcept { return is_integral() || kind_ == Kind::Float; }

  bool as_bool() const noexcept { return i_ != 0; }
  // An Int above INT64_MAX (its unsigned flavour).
  bool is_big() const noexcept { return big_; }
  // The integer, saturated at INT64_MAX: exact except for big ones, and
  // right for them too wherever it is read as an index, count or size
  // (any of those that large is out of range, as it is in Python).
  std::int64_t as_int() const noexcept { return big_ ? std::numeric_limits<std::int64_t>::max() : i_; }
  // A non-negative integer as unsigned (big ones included).
  std::uint64_t as_uint() const noexcept { return static_cast<std::uint64_t>(i_); }
  // Every integer (and boolean) exactly.
  Int128 as_exact() const noexcept { return big_ ? static_cast<Int128>(as_uint()) : static_cast<Int128>(i_); }
  double as_float() const noexcept {
    if (kind_ == Kind::Float) return d_;
    return big_ ? static_cast<double>(as_uint()) : static_cast<double>(i_);
  }
  std::string_view as_string() const noexcept { return {s_, len_}; }
  // For an undefined value: the name it was looked up by (may be empty).
  std::string_view undefined_name() const noexcept { return {s_, len_}; }

  const ListObj& as_list() const noexcept { return *static_cast<const ListObj*>(obj_.get()); }
  const MapObj& as_map() const noexcept { return *static_cast<const MapObj*>(obj_.get()); }
  NamespaceObj& as_namespace() const noexcept { return *static_cast<NamespaceObj*>(obj_.get()); }
  const CallableObj& as_callable() const noexcept { return *static_cast<const CallableObj*>(obj_.get()); }
  LoopObj& as_loop() const noexcept { return *static_cast<LoopObj*>(obj_.get()); }
  const void* identity() const noexcept { return obj_.get(); }

  // A part of this string, sharing its storage (bytes [pos, pos + n)).
  Value substr(std::size_t pos, std::size_t n) const {
    Value v = *this;
    v.s_ += pos;
    v.len_ = n;
    v.markup_ = false;
    return v;
  }

  // Strings marked safe (by `escape` or `safe`) are not escaped again.
  bool is_markup() const noexcept { return markup_; }
  Value with_markup() const {
    Value v = *this;
    v.markup_ = true;
    return v;
  }

 private:
  explicit Value(Kind k) : kind_(k) {}

  Kind kind_ = Kind::Undefined;
  bool markup_ = false;
  bool big_ = false;  // Int only: i_ holds an unsigned value above INT64_MAX
  union {
    std::int64_t i_ = 0;
    double d_;
  };
  const char* s_ = nullptr;
  std::size_t len_ = 0;
  Ref<void> obj_;
};

// The flag sits in padding: values stay as small as before.
static_assert(sizeof(Value) == 8 + sizeof(std::int64_t) + sizeof(const char*) + sizeof(std::size_t) + sizeof(Ref<void>));

// The decimal text of an integer (a boolean as 0 / 1).
inline void append_integer(std::string& out, const Value& v) {
  char buf[24];
  const auto end = v.is_big() ? std::to_chars(buf, buf + sizeof buf, v.as_uint()).ptr
                              : std::to_chars(buf, buf + sizeof buf, v.as_int()).ptr;
  out.append(buf, end);
}
// The same, through a writer with an integer(n) member (json::JsonSink).
template <class Sink>
void put_integer(Sink& out, const Value& v) {
  if (v.is_big()) out.integer(v.as_uint());
  else out.integer(v.as_int());
}

// Strings up to this size made during a render go to its arena
// (Value::string); above it a string keeps the buffer it was built in:
// copying it would cost more than the counted holder saves. Code that
// writes a string in place of making one counts it the same way.
inline constexpr std::size_t kArenaStringBytes = 2048;

// Deepest nesting of lists and maps a value may have; bounds every
// recursive walk over values (printing, tojson, comparison, destruction).
inline constexpr std::uint32_t kMaxValueDepth = 512;

struct ListObj {
  ItemStore<Value> items;
  bool tuple = false;  // printed with parentheses, like a Python tuple
  bool group = false;  // a tuple made by Value::group
  std::uint32_t depth = 1;
};

struct MapObj {
  // Up to this many entries a map is searched linearly, without an index.
  static constexpr std::size_t kLinearEntries = 16;

  ItemStore<std::pair<Value, Value>> entries;
  std::uint32_t depth = 1;
  // Index of string keys, built for large maps only (most maps are small:
  // an empty table would still cost its construction and destruction).
  std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index;

  const Value* find(std::string_view key) const {
    if (index) return find_indexed(key);
    // Keys are compared by size first: most differ there.
    for (const auto& [k, v] : entries)
      if (k.is_string() && k.as_string().size() == key.size() &&
          same_bytes(k.as_string().data(), key.data(), key.size()))
        return &v;
    return nullptr;
  }
  const Value* find(const Value& key) const {
    if (key.is_string()) return find(key.as_string());
    return find_other(key);
  }
  // Call once the entries are complete.
  void build_index();

 private:
  const Value* find_indexed(std::string_view key) const;
  const Value* find_other(const Value& key) const;
};

struct NamespaceObj {
  // Names are string values: most are views of the template's text, and
  // namespace() builds the others from its argument's keys. Templates give
  // a namespace a handful of attributes: they fit inline.
  SmallVector<std::pair<Value, Value>, 4> attrs;
  const Value* find(std::string_view name) const {
    for (const auto& [k, v] : attrs)
      if (k.as_string() == name) return &v;
    return nullptr;
  }
  // `name` must be a string value.
  void set(const Value& name, Value v) {
    for (auto& [k, old] : attrs)
      if (k.as_string() == name.as_string()) {
        old = std::move(v);
        return;
      }
    attrs.emplace_back(name, std::move(v));
  }
  // `name` must outlive the namespace (the template's text).
  void set(std::string_view name, Value v) { set(Value::borrowed(name), std::move(v)); }
};

// Lists and maps that live in an arena: those converted from a render's
// context or built into bindings. Values refer to them without counting, and
// they are destroyed together when the arena goes, which spares the
// reference traffic and most of the allocations of converting and freeing a
// context one object at a time. They may hold only scalars, borrowed strings
// and other arena objects. Empty, with room for `capacity` elements.
inline ListObj& new_list(Arena& arena, std::size_t capacity) {
  ListObj& list = arena.make<ListObj>();
  list.items.use_arena(arena, capacity);
  return list;
}
inline MapObj& new_map(Arena& arena, std::size_t capacity) {
  MapObj& map = arena.make<MapObj>();
  map.entries.use_arena(arena, capacity);
  return map;
}

// Converts a JSON value into `arena`; strings borrow from `json`. Both must
// outlive every use of the result. Refuses nesting deeper than
// kMaxValueDepth (RenderError).
Value from_json(const nlohmann::ordered_json& json, Arena& arena);

// Python truthiness (undefined is false). Inline: every condition asks.
inline bool truthy(const Value& v) noexcept {
  switch (v.kind()) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Bool:
    case Kind::Int: return v.as_bool();  // big integers are never 0
    case Kind::Float: return v.as_float() != 0.0;
    case Kind::String: return !v.as_string().empty();
    case Kind::List: return !v.as_list().items.empty();
    case Kind::Map: return !v.as_map().entries.empty();
    default: return true;
  }
}

// What a pass over `v` costs against the work limit: the bytes of a
// string, the slots of a list or a map; nothing for other values.
inline std::uint64_t scan_cost(const Value& v) noexcept {
  switch (v.kind()) {
    case Kind::String: return v.as_string().size();
    case Kind::List: return v.as_list().items.size() * sizeof(Value);
    case Kind::Map: return v.as_map().entries.size() * 2 * sizeof(Value);
    default: return 0;
  }
}

// The depth of a list or map value (0 for everything else).
std::uint32_t depth_of(const Value& v) noexcept;

}  // namespace tessil::jinja
