// Reading records from JSON configuration values: the shared machinery.
//
// A ValueReader walks one configuration value and keeps the path of what it
// is reading, so that a failure can say where it happened. The path is kept
// as pieces and only formatted when a read fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/render.hpp"

namespace tessil::prompt {

class ValueReader {
 public:
  explicit ValueReader(std::string_view root) : root_(root) {}

  // Records the failure (message plus location) and returns false, so that
  // readers can `return r.fail(...)`.
  bool fail(std::string message);
  bool invalid_type(const Json& value, std::string_view expected);
  bool unknown_field(std::string_view key, std::span<const std::string_view> accepted);
  bool missing_field(std::string_view key);

  const std::string& error() const noexcept { return error_; }

  // Path bookkeeping; use the guards below.
  void push_key(std::string_view key) { path_.push_back({key, 0, true}); }
  void push_index(std::size_t i) { path_.push_back({{}, i, false}); }
  void pop() { path_.pop_back(); }

  struct KeyScope {
    KeyScope(ValueReader& r, std::string_view key) : r_(r) { r_.push_key(key); }
    ~KeyScope() { r_.pop(); }
    KeyScope(const KeyScope&) = delete;
    KeyScope& operator=(const KeyScope&) = delete;
    ValueReader& r_;
  };
  struct IndexScope {
    IndexScope(ValueReader& r, std::size_t i) : r_(r) { r_.push_index(i); }
    ~IndexScope() { r_.pop(); }
    IndexScope(const IndexScope&) = delete;
    IndexScope& operator=(const IndexScope&) = delete;
    ValueReader& r_;
  };

 private:
  struct Piece {
    std::string_view key;
    std::size_t index;
    bool is_key;
  };
  std::string location() const;

  std::string_view root_;
  std::vector<Piece> path_;
  std::string error_;
};

// Scalars and generic values. Each returns false after recording a failure.
// Reads an optional value with `read`: null means absent.
template <class T, class ReadFn>
bool read_optional(ValueReader& r, const Json& v, std::optional<T>& out, ReadFn&& read) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T value{};
  if (!read(r, v, value)) return false;
  out = std::move(value);
  return true;
}

// Reads a list element by element with `read`; failures name the index.
template <class T, class ReadFn>
bool read_list(ValueReader& r, const Json& v, std::vector<T>& out, ReadFn&& read) {
  if (!v.is_array()) return r.invalid_type(v, "a list");
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    ValueReader::IndexScope at(r, i);
    T item{};
    if (!read(r, v[i], item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

bool read_string(ValueReader& r, const Json& v, std::string& out);
bool read_bool(ValueReader& r, const Json& v, bool& out);
bool read_u64(ValueReader& r, const Json& v, std::uint64_t& out);
bool read_object(ValueReader& r, const Json& v, Json& out);  // any JSON object
bool read_object_list(ValueReader& r, const Json& v, std::vector<Json>& out);
bool read_string_map(ValueReader& r, const Json& v, EscapedSpecialTokens& out);

// Enumerations, from a string compared ASCII-case-insensitively.
bool read_enum(ValueReader& r, const Json& v, Role& out);
bool read_enum(ValueReader& r, const Json& v, ContentType& out);
bool read_enum(ValueReader& r, const Json& v, Grounding& out);
bool read_enum(ValueReader& r, const Json& v, SafetyMode& out);
bool read_enum(ValueReader& r, const Json& v, CitationQuality& out);
bool read_enum(ValueReader& r, const Json& v, ReasoningType& out);

// Records from field tables. A record reader is a table of fields (the key,
// the member it fills, the reader of its value) read by read_record, the one
// loop over a record's keys.

template <class Record>
struct Field {
  std::string_view name;
  bool (*read)(ValueReader&, const Json&, Record&);
  bool required;
};

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

// The field `name` filling `Member` with `Read`, called as Read(r, value, member).
template <auto Member, auto Read>
constexpr Field<typename MemberOf<decltype(Member)>::Record> field(std::string_view name,
                                                                  bool required = false) {
  using Record = typename MemberOf<decltype(Member)>::Record;
  return {name, [](ValueReader& r, const Json& v, Record& out) { return Read(r, v, out.*Member); },
          required};
}

// Value readers by type, for the tables.
inline constexpr auto as_string = [](ValueReader& r, const Json& v, std::string& out) {
  return read_string(r, v, out);
};
inline constexpr auto as_bool = [](ValueReader& r, const Json& v, bool& out) { return read_bool(r, v, out); };
inline constexpr auto as_u64 = [](ValueReader& r, const Json& v, std::uint64_t& out) {
  return read_u64(r, v, out);
};
inline constexpr auto as_object = [](ValueReader& r, const Json& v, Json& out) { return read_object(r, v, out); };
inline constexpr auto as_enum = [](ValueReader& r, const Json& v, auto& out) { return read_enum(r, v, out); };
// null reads as absent.
template <auto Read>
inline constexpr auto optional_of = [](ValueReader& r, const Json& v, auto& out) {
  return read_optional(r, v, out, Read);
};
template <auto Read>
inline constexpr auto list_of = [](ValueReader& r, const Json& v, auto& out) {
  return read_list(r, v, out, Read);
};

// What a record does with a key its table lacks: records that come back from
// the library's own results (citations) ignore it, the others refuse it.
enum class UnknownKeys { Refuse, Ignore };

// Reads the object `v` into `out` by `fields`. A required field that is
// missing fails after every key was read, the first such in table order.
template <class Record, std::size_t N>
bool read_record(ValueReader& r, const Json& v, Record& out, const Field<Record> (&fields)[N],
                 std::string_view what, UnknownKeys unknown = UnknownKeys::Refuse) {
  if (!v.is_object()) return r.invalid_type(v, what);
  bool have[N] = {};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    std::size_t i = 0;
    while (i < N && fields[i].name != key) ++i;
    if (i == N) {
      if (unknown == UnknownKeys::Ignore) continue;
      std::string_view names[N];
      for (std::size_t k = 0; k < N; ++k) names[k] = fields[k].name;
      return r.unknown_field(key, names);
    }
    ValueReader::KeyScope at(r, key);
    if (!fields[i].read(r, it.value(), out)) return false;
    have[i] = true;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].required && !have[i]) return r.missing_field(fields[i].name);
  return true;
}

// Records.
bool read_message(ValueReader& r, const Json& v, Message& out);
bool read_message_list(ValueReader& r, const Json& v, std::vector<Message>& out);
bool read_tool_list(ValueReader& r, const Json& v, std::vector<Tool>& out);

}  // namespace tessil::prompt
