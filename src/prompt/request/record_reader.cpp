// Readers of the chat records (messages, content, tool calls, tools, images,
// citations).
#include <array>

#include "prompt/request/value_reader.hpp"

namespace tessil::prompt {

namespace {

bool read_image(ValueReader& r, const Json& v, Image& out) {
  static constexpr std::array<std::string_view, 1> kFields{"template_placeholder"};
  if (!v.is_object()) return r.invalid_type(v, "an Image object");
  bool have_placeholder = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (field_index(it.key(), kFields) < 0) return r.unknown_field(it.key(), kFields);
    ValueReader::KeyScope at(r, it.key());
    if (!read_string(r, it.value(), out.template_placeholder)) return false;
    have_placeholder = true;
  }
  if (!have_placeholder) return r.missing_field("template_placeholder");
  return true;
}

bool read_content(ValueReader& r, const Json& v, Content& out) {
  static constexpr std::array<std::string_view, 6> kFields{"type",  "text",     "thinking",
                                                           "image", "document", "multipart"};
  if (!v.is_object()) return r.invalid_type(v, "a Content object");
  bool have_type = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int field = field_index(it.key(), kFields);
    if (field < 0) return r.unknown_field(it.key(), kFields);
    ValueReader::KeyScope at(r, it.key());
    const Json& value = it.value();
    bool ok = true;
    switch (field) {
      case 0:
        ok = read_enum(r, value, out.type);
        have_type = true;
        break;
      case 1: ok = read_optional(r, value, out.text, read_string); break;
      case 2: ok = read_optional(r, value, out.thinking, read_string); break;
      case 3: ok = read_optional(r, value, out.image, read_image); break;
      case 4: ok = read_optional(r, value, out.document, read_object); break;
      case 5:
        ok = read_optional(r, value, out.multipart,
                           [](ValueReader& rr, const Json& vv, std::vector<Content>& o) {
                             return read_list(rr, vv, o, read_content);
                           });
        break;
    }
    if (!ok) return false;
  }
  if (!have_type) return r.missing_field("type");
  return true;
}

bool read_tool_call(ValueReader& r, const Json& v, ToolCall& out) {
  static constexpr std::array<std::string_view, 3> kFields{"id", "name", "parameters"};
  if (!v.is_object()) return r.invalid_type(v, "a ToolCall object");
  std::array<bool, 3> have{};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int field = field_index(it.key(), kFields);
    if (field < 0) return r.unknown_field(it.key(), kFields);
    ValueReader::KeyScope at(r, it.key());
    std::string* target = field == 0 ? &out.id : field == 1 ? &out.name : &out.parameters;
    if (!read_string(r, it.value(), *target)) return false;
    have[static_cast<std::size_t>(field)] = true;
  }
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!have[i]) return r.missing_field(kFields[i]);
  return true;
}

bool read_tool(ValueReader& r, const Json& v, Tool& out) {
  static constexpr std::array<std::string_view, 3> kFields{"name", "description", "parameters"};
  if (!v.is_object()) return r.invalid_type(v, "a Tool object");
  std::array<bool, 3> have{};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int field = field_index(it.key(), kFields);
    if (field < 0) return r.unknown_field(it.key(), kFields);
    ValueReader::KeyScope at(r, it.key());
    const bool ok = field == 0   ? read_string(r, it.value(), out.name)
                    : field == 1 ? read_string(r, it.value(), out.description)
                                 : read_object(r, it.value(), out.parameters);
    if (!ok) return false;
    have[static_cast<std::size_t>(field)] = true;
  }
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!have[i]) return r.missing_field(kFields[i]);
  return true;
}

// Citations come back from the filter's own results, so unknown keys are
// ignored rather than refused.
bool read_source(ValueReader& r, const Json& v, Source& out) {
  if (!v.is_object()) return r.invalid_type(v, "a Source object");
  bool have_call = false, have_results = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    ValueReader::KeyScope at(r, key);
    if (key == "tool_call_index") {
      if (!read_u64(r, it.value(), out.tool_call_index)) return false;
      have_call = true;
    } else if (key == "tool_result_indices") {
      if (!read_list(r, it.value(), out.tool_result_indices, read_u64)) return false;
      have_results = true;
    } else if (key == "document_ids") {
      if (!read_list(r, it.value(), out.document_ids, read_string)) return false;
    }
  }
  if (!have_call) return r.missing_field("tool_call_index");
  if (!have_results) return r.missing_field("tool_result_indices");
  return true;
}

bool read_citation(ValueReader& r, const Json& v, FilterCitation& out) {
  static constexpr std::array<std::string_view, 5> kFields{"start_index", "end_index", "text",
                                                           "sources", "is_thinking"};
  if (!v.is_object()) return r.invalid_type(v, "a FilterCitation object");
  std::array<bool, 5> have{};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int field = field_index(it.key(), kFields);
    if (field < 0) continue;
    ValueReader::KeyScope at(r, it.key());
    const Json& value = it.value();
    bool ok = true;
    switch (field) {
      case 0: ok = read_u64(r, value, out.start_index); break;
      case 1: ok = read_u64(r, value, out.end_index); break;
      case 2: ok = read_string(r, value, out.text); break;
      case 3: ok = read_list(r, value, out.sources, read_source); break;
      case 4: ok = read_bool(r, value, out.is_thinking); break;
    }
    if (!ok) return false;
    have[static_cast<std::size_t>(field)] = true;
  }
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!have[i]) return r.missing_field(kFields[i]);
  return true;
}

}  // namespace

bool read_message(ValueReader& r, const Json& v, Message& out) {
  static constexpr std::array<std::string_view, 5> kFields{"role", "content", "tool_calls",
                                                           "tool_call_id", "citations"};
  if (!v.is_object()) return r.invalid_type(v, "a Message object");
  bool have_role = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int field = field_index(it.key(), kFields);
    if (field < 0) return r.unknown_field(it.key(), kFields);
    ValueReader::KeyScope at(r, it.key());
    const Json& value = it.value();
    bool ok = true;
    switch (field) {
      case 0:
        ok = read_enum(r, value, out.role);
        have_role = true;
        break;
      case 1: ok = read_list(r, value, out.content, read_content); break;
      case 2: ok = read_list(r, value, out.tool_calls, read_tool_call); break;
      case 3: ok = read_optional(r, value, out.tool_call_id, read_string); break;
      case 4: ok = read_list(r, value, out.citations, read_citation); break;
    }
    if (!ok) return false;
  }
  if (!have_role) return r.missing_field("role");
  return true;
}

bool read_message_list(ValueReader& r, const Json& v, std::vector<Message>& out) {
  return read_list(r, v, out, read_message);
}

bool read_tool_list(ValueReader& r, const Json& v, std::vector<Tool>& out) {
  return read_list(r, v, out, read_tool);
}

}  // namespace tessil::prompt
