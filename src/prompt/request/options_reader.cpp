// Readers of the render option records and the public reading entry points
// (from JSON values and from JSON text).
#include <array>
#include <vector>

#include "json/json_input.hpp"
#include "prompt/request/value_reader.hpp"

namespace tessil::prompt {
namespace {

// Reads an optional enumeration option; null reads as absent.
template <class E>
bool read_enum_option(ValueReader& r, const Json& v, std::optional<E>& out) {
  return read_optional(r, v, out, [](ValueReader& rr, const Json& vv, E& o) {
    return read_enum(rr, vv, o);
  });
}

bool read_opt_string(ValueReader& r, const Json& v, std::optional<std::string>& out) {
  return read_optional(r, v, out, read_string);
}

constexpr std::array<std::string_view, 17> kQrn3Fields{
    "messages",         "template_id",     "template",         "template_jinja",
    "use_jinja",        "dev_instruction", "documents",        "available_tools",
    "safety_mode",      "citation_quality", "reasoning_type",  "skip_preamble",
    "response_prefix",  "json_schema",     "json_mode",        "additional_template_fields",
    "escaped_special_tokens"};

constexpr std::array<std::string_view, 16> kQrn4Fields{
    "messages",         "template_id",          "template",        "template_jinja",
    "use_jinja",        "dev_instruction",      "platform_instruction", "documents",
    "available_tools",  "grounding",            "reasoning_type",  "response_prefix",
    "json_schema",      "json_mode",            "additional_template_fields",
    "escaped_special_tokens"};

bool read_qrn3(ValueReader& r, const Json& v, RenderQrn3Options& o) {
  if (!v.is_object()) return r.invalid_type(v, "a RenderQrn3Options object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int field = field_index(it.key(), kQrn3Fields);
    if (field < 0) return r.unknown_field(it.key(), kQrn3Fields);
    ValueReader::KeyScope at(r, it.key());
    const Json& x = it.value();
    bool ok = true;
    switch (field) {
      case 0: ok = read_message_list(r, x, o.messages); break;
      case 1: ok = read_opt_string(r, x, o.template_id); break;
      case 2: ok = read_string(r, x, o.template_); break;
      case 3: ok = read_string(r, x, o.template_jinja); break;
      case 4: ok = read_bool(r, x, o.use_jinja); break;
      case 5: ok = read_opt_string(r, x, o.dev_instruction); break;
      case 6: ok = read_object_list(r, x, o.documents); break;
      case 7: ok = read_tool_list(r, x, o.available_tools); break;
      case 8: ok = read_enum_option(r, x, o.safety_mode); break;
      case 9: ok = read_enum_option(r, x, o.citation_quality); break;
      case 10: ok = read_enum_option(r, x, o.reasoning_type); break;
      case 11: ok = read_bool(r, x, o.skip_preamble); break;
      case 12: ok = read_opt_string(r, x, o.response_prefix); break;
      case 13: ok = read_opt_string(r, x, o.json_schema); break;
      case 14: ok = read_bool(r, x, o.json_mode); break;
      case 15: ok = read_object(r, x, o.additional_template_fields); break;
      case 16: ok = read_string_map(r, x, o.escaped_special_tokens); break;
    }
    if (!ok) return false;
  }
  return true;
}

bool read_qrn4(ValueReader& r, const Json& v, RenderQrn4Options& o) {
  if (!v.is_object()) return r.invalid_type(v, "a RenderQrn4Options object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int field = field_index(it.key(), kQrn4Fields);
    if (field < 0) return r.unknown_field(it.key(), kQrn4Fields);
    ValueReader::KeyScope at(r, it.key());
    const Json& x = it.value();
    bool ok = true;
    switch (field) {
      case 0: ok = read_message_list(r, x, o.messages); break;
      case 1: ok = read_opt_string(r, x, o.template_id); break;
      case 2: ok = read_string(r, x, o.template_); break;
      case 3: ok = read_string(r, x, o.template_jinja); break;
      case 4: ok = read_bool(r, x, o.use_jinja); break;
      case 5: ok = read_opt_string(r, x, o.dev_instruction); break;
      case 6: ok = read_opt_string(r, x, o.platform_instruction); break;
      case 7: ok = read_object_list(r, x, o.documents); break;
      case 8: ok = read_tool_list(r, x, o.available_tools); break;
      case 9: ok = read_enum_option(r, x, o.grounding); break;
      case 10: ok = read_enum_option(r, x, o.reasoning_type); break;
      case 11: ok = read_opt_string(r, x, o.response_prefix); break;
      case 12: ok = read_opt_string(r, x, o.json_schema); break;
      case 13: ok = read_bool(r, x, o.json_mode); break;
      case 14: ok = read_object(r, x, o.additional_template_fields); break;
      case 15: ok = read_string_map(r, x, o.escaped_special_tokens); break;
    }
    if (!ok) return false;
  }
  return true;
}

template <class T, class ReadFn>
Result<T, TessilError> read_root(const Json& value, std::string_view root, ReadFn&& read) {
  ValueReader r(root);
  T out{};
  if (!read(r, value, out)) return unexpected(TessilError::json(r.error()));
  return out;
}

template <class T, class ReadFn>
Result<T, TessilError> read_root_text(std::string_view text, ReadFn&& read) {
  auto parsed = json::parse_config_json(text);
  if (!parsed) return unexpected(std::move(parsed.error()));
  return read_root<T>(*parsed, "", read);
}

}  // namespace
}  // namespace tessil::prompt

namespace tessil {

using prompt::ValueReader;

Result<std::vector<Message>, TessilError> read_messages(const Json& value) {
  return prompt::read_root<std::vector<Message>>(value, "messages",
                                                     prompt::read_message_list);
}

Result<std::vector<Json>, TessilError> read_documents(const Json& value) {
  return prompt::read_root<std::vector<Json>>(value, "documents",
                                                  prompt::read_object_list);
}

Result<RenderQrn3Options, TessilError> read_render_qrn3_options(const Json& value) {
  return prompt::read_root<RenderQrn3Options>(value, "", prompt::read_qrn3);
}

Result<RenderQrn4Options, TessilError> read_render_qrn4_options(const Json& value) {
  return prompt::read_root<RenderQrn4Options>(value, "", prompt::read_qrn4);
}

Result<RenderQrn3Options, TessilError> read_render_qrn3_options_json(std::string_view text) {
  return prompt::read_root_text<RenderQrn3Options>(text, prompt::read_qrn3);
}

Result<RenderQrn4Options, TessilError> read_render_qrn4_options_json(std::string_view text) {
  return prompt::read_root_text<RenderQrn4Options>(text, prompt::read_qrn4);
}

}  // namespace tessil
