// A render call's request as the later stages read it: the parts every
// format shares, viewed in the caller's options (which outlive the call),
// and the options record itself for what only one format reads.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/render.hpp"

namespace tessil {
// A host's caller fields as engine values (template_field_values.hpp).
class TemplateFieldValues;
}  // namespace tessil

namespace tessil::prompt {

enum class Format { Qrn3, Qrn4, Qrn5 };

// What a caller said about the template.
struct TemplateRequest {
  bool use_jinja;
  std::string_view liquid_template;  // the options' `template`
  std::optional<std::string_view> template_id;
  std::string_view template_jinja;  // empty: not given
};

struct Request {
  Format format;
  const std::vector<Message>& messages;
  const std::vector<Tool>& available_tools;
  const std::vector<Json>& documents;
  const EscapedSpecialTokens& escaped_special_tokens;
  const Json& additional_template_fields;
  // Set when the caller's fields came in a host's value tree and were
  // converted into engine values (additional_template_fields is then
  // empty); Jinja path only.
  TemplateFieldValues* template_field_values;
  // Tool names and descriptions handed to the Jinja templates unescaped.
  bool raw_tool_strings;
  TemplateRequest templates;
  // The record the request was read from: qrn3 for Format::Qrn3, qrn4
  // otherwise (qrn5 takes qrn4's options).
  const RenderQrn3Options* qrn3 = nullptr;
  const RenderQrn4Options* qrn4 = nullptr;
};

inline TemplateRequest template_request(bool use_jinja, const std::string& liquid,
                                        const std::optional<std::string>& id,
                                        const std::string& jinja) {
  return {.use_jinja = use_jinja,
          .liquid_template = liquid,
          .template_id = id ? std::optional<std::string_view>(*id) : std::nullopt,
          .template_jinja = jinja};
}

// The parts both options records hold under the same names.
template <class Options>
Request shared_request(const Options& o, Format format, bool raw_tool_strings) {
  return {.format = format,
          .messages = o.messages,
          .available_tools = o.available_tools,
          .documents = o.documents,
          .escaped_special_tokens = o.escaped_special_tokens,
          .additional_template_fields = o.additional_template_fields,
          .template_field_values = nullptr,
          .raw_tool_strings = raw_tool_strings,
          .templates = template_request(o.use_jinja, o.template_, o.template_id, o.template_jinja)};
}

inline Request read_request(const RenderQrn3Options& o) {
  // qrn3 tool strings are always escaped, whatever the record says.
  Request q = shared_request(o, Format::Qrn3, false);
  q.qrn3 = &o;
  return q;
}

// `format` is Qrn4 or Qrn5.
inline Request read_request(const RenderQrn4Options& o, Format format) {
  // The qrn5 templates encode tool names and descriptions themselves.
  Request q = shared_request(o, format, format == Format::Qrn5 || o.raw_tool_strings);
  q.qrn4 = &o;
  return q;
}

}  // namespace tessil::prompt
