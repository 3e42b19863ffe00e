#include "prompt/request/value_reader.hpp"

#include <array>

#include "json/json_text.hpp"

namespace tessil::prompt {

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

std::string ValueReader::location() const {
  std::string out(root_);
  for (const auto& p : path_) {
    if (p.is_key) {
      if (!out.empty()) out.push_back('.');
      out.append(p.key);
    } else {
      out.push_back('[');
      out += std::to_string(p.index);
      out.push_back(']');
    }
  }
  return out;
}

bool ValueReader::fail(std::string message) {
  error_ = std::move(message);
  const std::string where = location();
  if (!where.empty()) {
    error_ += " at ";
    error_ += where;
  }
  return false;
}

namespace {

// How a value is named in invalid-type messages.
std::string describe(const Json& v) {
  using T = Json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: {
      std::string s = "floating point `";
      json::append_python_float(s, v.get<double>());
      return s + "`";
    }
    case T::string: {
      std::string s = "string ";
      json::append_json_string(s, v.get_ref<const std::string&>());
      return s;
    }
    case T::array: return "list";
    case T::object: return "object";
    default: return "value";
  }
}

}  // namespace

bool ValueReader::invalid_type(const Json& value, std::string_view expected) {
  std::string m = "invalid type: " + describe(value) + ", expected ";
  m.append(expected);
  return fail(std::move(m));
}

bool ValueReader::unknown_field(std::string_view key,
                                std::span<const std::string_view> accepted) {
  std::string m = "unknown field `";
  m.append(key);
  m += "`, expected ";
  const auto quoted = [&m](std::string_view name) {
    m.push_back('`');
    m.append(name);
    m.push_back('`');
  };
  if (accepted.size() == 1) {
    quoted(accepted[0]);
  } else if (accepted.size() == 2) {
    quoted(accepted[0]);
    m += " or ";
    quoted(accepted[1]);
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) m += ", ";
      quoted(accepted[i]);
    }
  }
  return fail(std::move(m));
}

bool ValueReader::missing_field(std::string_view key) {
  return fail("missing field `" + std::string(key) + "`");
}


// ---------------------------------------------------------------------------
// Scalars and generic values
// ---------------------------------------------------------------------------

bool read_string(ValueReader& r, const Json& v, std::string& out) {
  if (!v.is_string()) return r.invalid_type(v, "a string");
  out = v.get_ref<const std::string&>();
  return true;
}

bool read_bool(ValueReader& r, const Json& v, bool& out) {
  if (!v.is_boolean()) return r.invalid_type(v, "a boolean");
  out = v.get<bool>();
  return true;
}

bool read_u64(ValueReader& r, const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  return r.invalid_type(v, "an unsigned integer");
}

bool read_object(ValueReader& r, const Json& v, Json& out) {
  if (!v.is_object()) return r.invalid_type(v, "an object");
  out = v;
  return true;
}

bool read_object_list(ValueReader& r, const Json& v, std::vector<Json>& out) {
  if (!v.is_array()) return r.invalid_type(v, "a list");
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    ValueReader::IndexScope at(r, i);
    if (!v[i].is_object()) return r.invalid_type(v[i], "an object");
    out.push_back(v[i]);
  }
  return true;
}

bool read_string_map(ValueReader& r, const Json& v, EscapedSpecialTokens& out) {
  if (!v.is_object()) return r.invalid_type(v, "an object");
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    ValueReader::KeyScope at(r, it.key());
    std::string value;
    if (!read_string(r, it.value(), value)) return false;
    out[it.key()] = std::move(value);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

namespace {

template <class E, std::size_t N>
bool read_enum_named(ValueReader& r, const Json& v, E& out, std::string_view enum_name,
                     const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return r.invalid_type(v, "a string");
  // Only ASCII letters change case; other bytes (UTF-8 included) stay.
  std::string lowered = v.get<std::string>();
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == lowered) {
      out = static_cast<E>(i);
      return true;
    }
  }
  std::string m = "invalid ";
  m.append(enum_name);
  m += " '" + lowered + "', expected one of: ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) m += ", ";
    m.append(names[i]);
  }
  return r.fail(std::move(m));
}

constexpr std::array<std::string_view, 5> kRoleNames{"unknown", "system", "user", "chatbot", "tool"};
constexpr std::array<std::string_view, 6> kContentTypeNames{"unknown", "text",     "thinking",
                                                            "image",   "document", "multipart"};
constexpr std::array<std::string_view, 3> kGroundingNames{"unknown", "enabled", "disabled"};
constexpr std::array<std::string_view, 4> kSafetyModeNames{"unknown", "none", "strict", "contextual"};
constexpr std::array<std::string_view, 3> kCitationQualityNames{"unknown", "off", "on"};
constexpr std::array<std::string_view, 3> kReasoningTypeNames{"unknown", "enabled", "disabled"};

template <std::size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, std::size_t i) noexcept {
  return i < N ? names[i] : names[0];
}

}  // namespace

bool read_enum(ValueReader& r, const Json& v, Role& out) {
  return read_enum_named(r, v, out, "Role", kRoleNames);
}
bool read_enum(ValueReader& r, const Json& v, ContentType& out) {
  return read_enum_named(r, v, out, "ContentType", kContentTypeNames);
}
bool read_enum(ValueReader& r, const Json& v, Grounding& out) {
  return read_enum_named(r, v, out, "Grounding", kGroundingNames);
}
bool read_enum(ValueReader& r, const Json& v, SafetyMode& out) {
  return read_enum_named(r, v, out, "SafetyMode", kSafetyModeNames);
}
bool read_enum(ValueReader& r, const Json& v, CitationQuality& out) {
  return read_enum_named(r, v, out, "CitationQuality", kCitationQualityNames);
}
bool read_enum(ValueReader& r, const Json& v, ReasoningType& out) {
  return read_enum_named(r, v, out, "ReasoningType", kReasoningTypeNames);
}

}  // namespace tessil::prompt

namespace tessil {

std::string_view to_string(Role v) noexcept {
  return prompt::name_at(prompt::kRoleNames, static_cast<std::size_t>(v));
}
std::string_view to_string(ContentType v) noexcept {
  return prompt::name_at(prompt::kContentTypeNames, static_cast<std::size_t>(v));
}
std::string_view to_string(Grounding v) noexcept {
  return prompt::name_at(prompt::kGroundingNames, static_cast<std::size_t>(v));
}
std::string_view to_string(SafetyMode v) noexcept {
  return prompt::name_at(prompt::kSafetyModeNames, static_cast<std::size_t>(v));
}
std::string_view to_string(CitationQuality v) noexcept {
  return prompt::name_at(prompt::kCitationQualityNames, static_cast<std::size_t>(v));
}
std::string_view to_string(ReasoningType v) noexcept {
  return prompt::name_at(prompt::kReasoningTypeNames, static_cast<std::size_t>(v));
}

}  // namespace tessil
