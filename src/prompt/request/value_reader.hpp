// Reading records from configuration values: the shared machinery.
//
// A ValueReader walks one configuration value and keeps the path of what it
// is reading, so that a failure can say where it happened. The path is kept
// as pieces and only formatted when a read fails.
//
// The readers are templates over the value they walk, a "node", so that one
// set of field tables, rules and error texts serves every kind of value: the
// library reads JSON values (JsonNode below); a host may read its own native
// data with a node of its own (the Python module reads a dict without
// building JSON). A node offers:
//   is_null() is_bool() is_string() is_list() is_object()
//   boolean()                      the value of a boolean
//   i64() u64() real()             std::optional: the number, when it is an
//                                  integer in that range / a floating point
//   text(std::string& out)         assigns a string's UTF-8 text
//   size() at(i)                   a list's length and element (a node)
//   members(f)                     calls f(std::string_view key, const Node&)
//                                  for each entry of an object in order, while
//                                  f returns true; false when f stopped it or
//                                  the node refused an entry
//   copy(Json& out)                the value as JSON (free-form parts:
//                                  documents, tool parameters); false when
//                                  it has no JSON form
//   convertible()                  whether copy would succeed (for values
//                                  that are skipped but must still be JSON)
// A JSON node never refuses; the refusals exist for native data that JSON
// may not hold, and their failures ("unreadable value") are the host's cue
// to take its JSON path, whose error is then the one shown.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json_text.hpp"
#include "tessil/chat.hpp"
#include "tessil/render.hpp"

namespace tessil::prompt {

class ValueReader {
 public:
  explicit ValueReader(std::string_view root) : root_(root) {}

  // Records the failure (message plus location) and returns false, so that
  // readers can `return r.fail(...)`.
  bool fail(std::string message);
  template <class Node>
  bool invalid_type(const Node& value, std::string_view expected);
  bool unknown_field(std::string_view key, std::span<const std::string_view> accepted);
  bool missing_field(std::string_view key);
  // A value the node refused (see above).
  bool unreadable() { return fail("unreadable value"); }

  const std::string& error() const noexcept { return error_; }

  // Path bookkeeping; use the guards below.
  void push_key(std::string_view key) { path_.push_back({key, 0, true}); }
  void push_index(std::size_t i) { path_.push_back({{}, i, false}); }
  void pop() { path_.pop_back(); }

  // A key or an index on the path for the length of a scope.
  struct PathScope {
    PathScope(ValueReader& r, std::string_view key) : r_(r) { r_.push_key(key); }
    PathScope(ValueReader& r, std::size_t i) : r_(r) { r_.push_index(i); }
    ~PathScope() { r_.pop(); }
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;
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

// A JSON value as a node.
class JsonNode {
 public:
  explicit JsonNode(const Json& v) : v_(&v) {}

  bool is_null() const { return v_->is_null(); }
  bool is_bool() const { return v_->is_boolean(); }
  bool is_string() const { return v_->is_string(); }
  bool is_list() const { return v_->is_array(); }
  bool is_object() const { return v_->is_object(); }

  bool boolean() const { return v_->get<bool>(); }
  std::optional<std::int64_t> i64() const {
    if (v_->is_number_integer() && !v_->is_number_unsigned()) return v_->get<std::int64_t>();
    if (v_->is_number_unsigned() && v_->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
      return static_cast<std::int64_t>(v_->get<std::uint64_t>());
    return std::nullopt;
  }
  std::optional<std::uint64_t> u64() const {
    if (v_->is_number_unsigned()) return v_->get<std::uint64_t>();
    if (v_->is_number_integer() && v_->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(v_->get<std::int64_t>());
    return std::nullopt;
  }
  std::optional<double> real() const {
    if (v_->is_number_float()) return v_->get<double>();
    return std::nullopt;
  }
  void text(std::string& out) const { out = v_->get_ref<const std::string&>(); }

  std::size_t size() const { return v_->size(); }
  JsonNode at(std::size_t i) const { return JsonNode((*v_)[i]); }
  template <class F>
  bool members(F&& f) const {
    for (auto it = v_->begin(); it != v_->end(); ++it)
      if (!f(std::string_view(it.key()), JsonNode(it.value()))) return false;
    return true;
  }

  bool copy(Json& out) const {
    out = *v_;
    return true;
  }
  bool convertible() const { return true; }

 private:
  const Json* v_;
};

// How a value is named in invalid-type messages.
template <class Node>
std::string describe(const Node& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return v.boolean() ? "boolean `true`" : "boolean `false`";
  if (const auto i = v.i64()) return "integer `" + std::to_string(*i) + "`";
  if (const auto u = v.u64()) return "integer `" + std::to_string(*u) + "`";
  if (const auto d = v.real()) {
    std::string s = "floating point `";
    json::append_python_float(s, *d);
    return s + "`";
  }
  if (v.is_string()) {
    std::string text;
    v.text(text);
    std::string s = "string ";
    json::append_json_string(s, text);
    return s;
  }
  if (v.is_list()) return "list";
  if (v.is_object()) return "object";
  return "value";
}

template <class Node>
bool ValueReader::invalid_type(const Node& value, std::string_view expected) {
  std::string m = "invalid type: " + describe(value) + ", expected ";
  m.append(expected);
  return fail(std::move(m));
}

// Scalars and generic values. Each returns false after recording a failure.
// Reads an optional value with `read`: null means absent.
template <class Node, class T, class ReadFn>
bool read_optional(ValueReader& r, const Node& v, std::optional<T>& out, ReadFn&& read) {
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
template <class Node, class T, class ReadFn>
bool read_list(ValueReader& r, const Node& v, std::vector<T>& out, ReadFn&& read) {
  if (!v.is_list()) return r.invalid_type(v, "a list");
  out.clear();
  const std::size_t n = v.size();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ValueReader::PathScope at(r, i);
    T item{};
    if (!read(r, v.at(i), item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

template <class Node>
bool read_string(ValueReader& r, const Node& v, std::string& out) {
  if (!v.is_string()) return r.invalid_type(v, "a string");
  v.text(out);
  return true;
}

template <class Node>
bool read_bool(ValueReader& r, const Node& v, bool& out) {
  if (!v.is_bool()) return r.invalid_type(v, "a boolean");
  out = v.boolean();
  return true;
}

template <class Node>
bool read_u64(ValueReader& r, const Node& v, std::uint64_t& out) {
  const auto u = v.u64();
  if (!u) return r.invalid_type(v, "an unsigned integer");
  out = *u;
  return true;
}

// Any object, kept as JSON.
template <class Node>
bool read_object(ValueReader& r, const Node& v, Json& out) {
  if (!v.is_object()) return r.invalid_type(v, "an object");
  return v.copy(out) || r.unreadable();
}

template <class Node>
bool read_object_list(ValueReader& r, const Node& v, std::vector<Json>& out) {
  return read_list(r, v, out, [](ValueReader& rr, const Node& item, Json& json) { return read_object(rr, item, json); });
}

template <class Node>
bool read_string_map(ValueReader& r, const Node& v, EscapedSpecialTokens& out) {
  if (!v.is_object()) return r.invalid_type(v, "an object");
  out.clear();
  bool failed = false;
  const bool complete = v.members([&](std::string_view key, const Node& item) {
    ValueReader::PathScope at(r, key);
    std::string value;
    if (!read_string(r, item, value)) {
      failed = true;
      return false;
    }
    out[std::string(key)] = std::move(value);
    return true;
  });
  if (!complete) return failed ? false : r.unreadable();
  return true;
}

// Enumerations, from a string compared ASCII-case-insensitively.
//
// Each enumeration's entry: its name in error texts and its value names in
// value order (to_string reads the same entry).
template <std::size_t N>
struct EnumNames {
  std::string_view type;
  std::array<std::string_view, N> values;
};
constexpr EnumNames<5> enum_names(Role) { return {"Role", {"unknown", "system", "user", "chatbot", "tool"}}; }
constexpr EnumNames<6> enum_names(ContentType) {
  return {"ContentType", {"unknown", "text", "thinking", "image", "document", "multipart"}};
}
constexpr EnumNames<3> enum_names(Grounding) { return {"Grounding", {"unknown", "enabled", "disabled"}}; }
constexpr EnumNames<4> enum_names(SafetyMode) { return {"SafetyMode", {"unknown", "none", "strict", "contextual"}}; }
constexpr EnumNames<3> enum_names(CitationQuality) { return {"CitationQuality", {"unknown", "off", "on"}}; }
constexpr EnumNames<3> enum_names(ReasoningType) { return {"ReasoningType", {"unknown", "enabled", "disabled"}}; }

// The failure of an enumeration read: `lowered` matches none of `names`.
bool unknown_enum_value(ValueReader& r, std::string_view enum_name, const std::string& lowered,
                        std::span<const std::string_view> names);

template <class Node, class E>
  requires requires(E e) { enum_names(e); }
bool read_enum(ValueReader& r, const Node& v, E& out) {
  static constexpr auto kNames = enum_names(E{});
  if (!v.is_string()) return r.invalid_type(v, "a string");
  // Only ASCII letters change case; other bytes (UTF-8 included) stay.
  std::string lowered;
  v.text(lowered);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::size_t i = 0; i < kNames.values.size(); ++i) {
    if (kNames.values[i] == lowered) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return unknown_enum_value(r, kNames.type, lowered, kNames.values);
}

// Records from field tables. A record reader is a table of fields (the key,
// the member it fills, the reader of its value) read by read_record, the one
// loop over a record's keys. A table is a tuple of fields, so that it holds
// for every kind of node.

template <auto Member, auto Read>
struct Field {
  std::string_view name;
  bool required;

  template <class Node, class Record>
  bool read(ValueReader& r, const Node& v, Record& out) const {
    return Read(r, v, out.*Member);
  }
};

// The field `name` filling `Member` with `Read`, called as Read(r, value, member).
template <auto Member, auto Read>
constexpr Field<Member, Read> field(std::string_view name, bool required = false) {
  return {name, required};
}

// Value readers by type, for the tables.
inline constexpr auto as_string = [](ValueReader& r, const auto& v, std::string& out) {
  return read_string(r, v, out);
};
inline constexpr auto as_bool = [](ValueReader& r, const auto& v, bool& out) { return read_bool(r, v, out); };
inline constexpr auto as_u64 = [](ValueReader& r, const auto& v, std::uint64_t& out) {
  return read_u64(r, v, out);
};
inline constexpr auto as_object = [](ValueReader& r, const auto& v, Json& out) { return read_object(r, v, out); };
inline constexpr auto as_enum = [](ValueReader& r, const auto& v, auto& out) { return read_enum(r, v, out); };
// null reads as absent.
template <auto Read>
inline constexpr auto optional_of = [](ValueReader& r, const auto& v, auto& out) {
  return read_optional(r, v, out, Read);
};
template <auto Read>
inline constexpr auto list_of = [](ValueReader& r, const auto& v, auto& out) {
  return read_list(r, v, out, Read);
};

// What a record does with a key its table lacks: records that come back from
// the library's own results (citations) ignore it, the others refuse it.
enum class UnknownKeys { Refuse, Ignore };

// Reads the object `v` into `out` by `fields`. A required field that is
// missing fails after every key was read, the first such in table order.
template <class Node, class Record, class... F>
bool read_record(ValueReader& r, const Node& v, Record& out, const std::tuple<F...>& fields,
                 std::string_view what, UnknownKeys unknown = UnknownKeys::Refuse) {
  constexpr std::size_t N = sizeof...(F);
  if (!v.is_object()) return r.invalid_type(v, what);
  const std::array<std::string_view, N> names =
      std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, fields);
  bool have[N] = {};
  bool failed = false;
  const bool complete = v.members([&](std::string_view key, const Node& value) {
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    if (i == N) {
      // A skipped value must still be one the node could read.
      if (unknown == UnknownKeys::Ignore && value.convertible()) return true;
      failed = true;
      return unknown == UnknownKeys::Ignore ? r.unreadable() : r.unknown_field(key, names);
    }
    ValueReader::PathScope at(r, key);
    // Calls the reader of field i.
    const bool ok = std::apply(
        [&](const auto&... f) {
          std::size_t k = 0;
          bool read = false;
          (void)((k++ == i && ((read = f.read(r, value, out)), true)) || ...);
          return read;
        },
        fields);
    if (!ok) {
      failed = true;
      return false;
    }
    have[i] = true;
    return true;
  });
  if (!complete) return failed ? false : r.unreadable();
  const std::array<bool, N> required =
      std::apply([](const auto&... f) { return std::array<bool, N>{f.required...}; }, fields);
  for (std::size_t i = 0; i < N; ++i)
    if (required[i] && !have[i]) return r.missing_field(names[i]);
  return true;
}

}  // namespace tessil::prompt
