// The reader's failure texts and the names of the enumerations.
#include "prompt/request/value_reader.hpp"

namespace tessil::prompt {

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

std::string ValueReader::location() const {
  // Builds the failure location from the root name and the path pieces: keys are joined with a dot
  // and indices are written in brackets. For example, root "request" with pieces key "messages",
  // index 2 and key "role" gives "request.messages[2].role". An empty root gets no leading dot
  // before its first key.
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
  // The new message replaces any earlier one rather than adding to it, so only the latest failure
  // is reported.
  error_ = std::move(message);
  const std::string where = location();
  // A failure at the root with no name has no location, and then the " at " suffix is left off.
  if (!where.empty()) {
    error_ += " at ";
    error_ += where;
  }
  return false;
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
  // The list of accepted names is worded by its count. One name gives "expected `a`", two give
  // "`a` or `b`", and more give "one of `a`, `b`, `c`".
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
// Enumerations
// ---------------------------------------------------------------------------

bool unknown_enum_value(ValueReader& r, std::string_view enum_name, const std::string& lowered,
                        std::span<const std::string_view> names) {
  // Shows the lowercased text the reader compared, in single quotes, followed by every accepted
  // name unquoted and separated by commas.
  std::string m = "invalid ";
  m.append(enum_name);
  m += " '" + lowered + "', expected one of: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) m += ", ";
    m.append(names[i]);
  }
  return r.fail(std::move(m));
}

namespace {

// An out-of-range value reads as its enumeration's "unknown".
template <class E>
std::string_view name_of(E v) noexcept {
  // The enumerator's underlying value indexes the same name table that read_enum matches against.
  // A value past the table falls back to entry 0, which is "unknown" in every table.
  static constexpr auto kNames = enum_names(E{});
  const auto i = static_cast<std::size_t>(v);
  return i < kNames.values.size() ? kNames.values[i] : kNames.values[0];
}

}  // namespace

}  // namespace tessil::prompt

namespace tessil {

// These share the tables with read_enum, so a name written here reads back as the same value.
std::string_view to_string(Role v) noexcept { return prompt::name_of(v); }
std::string_view to_string(ContentType v) noexcept { return prompt::name_of(v); }
std::string_view to_string(Grounding v) noexcept { return prompt::name_of(v); }
std::string_view to_string(SafetyMode v) noexcept { return prompt::name_of(v); }
std::string_view to_string(CitationQuality v) noexcept { return prompt::name_of(v); }
std::string_view to_string(ReasoningType v) noexcept { return prompt::name_of(v); }

}  // namespace tessil
