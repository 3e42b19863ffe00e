// Readers of the render option records, each a table of its fields, and the
// public reading entry points (from JSON values and from JSON text).
#include <vector>

#include "json/json_input.hpp"
#include "prompt/request/value_reader.hpp"

namespace tessil::prompt {
namespace {

constexpr auto as_messages = [](ValueReader& r, const Json& v, std::vector<Message>& out) {
  return read_message_list(r, v, out);
};
constexpr auto as_documents = [](ValueReader& r, const Json& v, std::vector<Json>& out) {
  return read_object_list(r, v, out);
};
constexpr auto as_tools = [](ValueReader& r, const Json& v, std::vector<Tool>& out) {
  return read_tool_list(r, v, out);
};
constexpr auto as_string_map = [](ValueReader& r, const Json& v, EscapedSpecialTokens& out) {
  return read_string_map(r, v, out);
};

bool read_qrn3(ValueReader& r, const Json& v, RenderQrn3Options& o) {
  using O = RenderQrn3Options;
  static constexpr Field<O> kFields[] = {
      field<&O::messages, as_messages>("messages"),
      field<&O::template_id, optional_of<as_string>>("template_id"),
      field<&O::template_, as_string>("template"),
      field<&O::template_jinja, as_string>("template_jinja"),
      field<&O::use_jinja, as_bool>("use_jinja"),
      field<&O::dev_instruction, optional_of<as_string>>("dev_instruction"),
      field<&O::documents, as_documents>("documents"),
      field<&O::available_tools, as_tools>("available_tools"),
      field<&O::safety_mode, optional_of<as_enum>>("safety_mode"),
      field<&O::citation_quality, optional_of<as_enum>>("citation_quality"),
      field<&O::reasoning_type, optional_of<as_enum>>("reasoning_type"),
      field<&O::skip_preamble, as_bool>("skip_preamble"),
      field<&O::response_prefix, optional_of<as_string>>("response_prefix"),
      field<&O::json_schema, optional_of<as_string>>("json_schema"),
      field<&O::json_mode, as_bool>("json_mode"),
      field<&O::additional_template_fields, as_object>("additional_template_fields"),
      field<&O::escaped_special_tokens, as_string_map>("escaped_special_tokens"),
  };
  return read_record(r, v, o, kFields, "a RenderQrn3Options object");
}

bool read_qrn4(ValueReader& r, const Json& v, RenderQrn4Options& o) {
  using O = RenderQrn4Options;
  static constexpr Field<O> kFields[] = {
      field<&O::messages, as_messages>("messages"),
      field<&O::template_id, optional_of<as_string>>("template_id"),
      field<&O::template_, as_string>("template"),
      field<&O::template_jinja, as_string>("template_jinja"),
      field<&O::use_jinja, as_bool>("use_jinja"),
      field<&O::dev_instruction, optional_of<as_string>>("dev_instruction"),
      field<&O::platform_instruction, optional_of<as_string>>("platform_instruction"),
      field<&O::documents, as_documents>("documents"),
      field<&O::available_tools, as_tools>("available_tools"),
      field<&O::grounding, optional_of<as_enum>>("grounding"),
      field<&O::reasoning_type, optional_of<as_enum>>("reasoning_type"),
      field<&O::response_prefix, optional_of<as_string>>("response_prefix"),
      field<&O::json_schema, optional_of<as_string>>("json_schema"),
      field<&O::json_mode, as_bool>("json_mode"),
      field<&O::additional_template_fields, as_object>("additional_template_fields"),
      field<&O::escaped_special_tokens, as_string_map>("escaped_special_tokens"),
  };
  return read_record(r, v, o, kFields, "a RenderQrn4Options object");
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
