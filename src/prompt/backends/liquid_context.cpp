/*
 * Builds the JSON contexts for Quorin 3 and Quorin 4 templates. base_context puts the caller's
 * extra fields into an ordered object with room reserved ahead of time. qrn3_context and
 * qrn4_context then assign the format's own keys over those fields. build_qrn3_context and
 * build_qrn4_context first run prepare, which either binds converted messages on the Jinja path,
 * leaving the JSON lists null, or prepares tools, messages and documents as JSON. The context is
 * assembled only after preparation has succeeded.
 */
#include "prompt/backends/liquid_context.hpp"

#include <cstdint>
#include <limits>

#include "engines/jinja/bindings.hpp"
#include "prompt/backends/jinja_capture.hpp"
#include "prompt/backends/jinja_inputs.hpp"
#include "prompt/backends/jinja_values.hpp"
#include "prompt/conversation/prepare.hpp"
#include "prompt/conversation/special_tokens.hpp"

namespace tessil::prompt {
namespace {

// "UNKNOWN", "ENABLED", ...: the option's name in upper case, or null.
template <class E>
Json upper_name(const std::optional<E>& value) {
  // An absent option becomes JSON null, so the template still sees the key, with a null value.
  if (!value) return nullptr;
  std::string name(to_string(*value));
  // Each byte is shifted by the distance from 'a' to 'A'; for example, "enabled" becomes
  // "ENABLED".
  for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
  return name;
}

Json optional_string(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

// Room for the caller's fields, ours and those the Jinja branch adds later.
// Growing an ordered object moves its entries by copying them (their keys are
// const), which would deep-copy the message list already inserted.
Json base_context(const Json& additional_fields, const ContextPlan& plan) {
  constexpr std::size_t kOwnVariables = 12;
  constexpr std::size_t kJinjaVariables = 9;
  Json c = Json::object();
  auto& entries = c.get_ref<Json::object_t&>();
  // Example: three caller fields reserve 3 + 1 (the default-false field) + 12 + 9 = 25 entries.
  // Quorin 3 sets 12 keys of its own and Quorin 4 sets 9.
  entries.reserve((additional_fields.is_object() ? additional_fields.size() : 0) + 1 +
                  kOwnVariables + kJinjaVariables);
  if (additional_fields.is_object())
    for (auto it = additional_fields.begin(); it != additional_fields.end(); ++it)
      entries.emplace_back(it.key(), it.value());
  // A caller's own value for this field wins; the false default is added only when the field is
  // missing.
  if (plan.default_false_field != nullptr && !c.contains(plan.default_false_field))
    entries.emplace_back(plan.default_false_field, false);
  return c;
}

}  // namespace

Json qrn3_context(const RenderQrn3Options& o, Json messages, Json documents, Json tools,
                  const ContextPlan& plan) {
  Json c = base_context(o.additional_template_fields, plan);
  // Keys set below overwrite any caller field of the same name in place, keeping its position in
  // the order; new keys are appended.
  c["preamble"] = optional_string(o.dev_instruction);
  c["messages"] = std::move(messages);
  c["documents"] = std::move(documents);
  c["available_tools"] = std::move(tools);
  c["citation_mode"] = upper_name(o.citation_quality);
  c["safety_mode"] = upper_name(o.safety_mode);
  // reasoning_options appears only when a reasoning type is given, and enabled is true only for
  // Enabled.
  if (o.reasoning_type) {
    Json reasoning = Json::object();
    reasoning["enabled"] = *o.reasoning_type == ReasoningType::Enabled;
    c["reasoning_options"] = std::move(reasoning);
  }
  c["skip_preamble"] = o.skip_preamble;
  // An absent reasoning type compares unequal to Disabled, so skip_thinking is false unless
  // thinking is explicitly disabled.
  c["skip_thinking"] = o.reasoning_type == ReasoningType::Disabled;
  // response_prefix is an empty string, never null, when no prefix is given.
  c["response_prefix"] = o.response_prefix.value_or("");
  c["json_schema"] = optional_string(o.json_schema);
  c["json_mode"] = o.json_mode;
  return c;
}

Json qrn4_context(const RenderQrn4Options& o, Json messages, Json documents, Json tools,
                  const ContextPlan& plan) {
  Json c = base_context(o.additional_template_fields, plan);
  c["developer_instruction"] = optional_string(o.dev_instruction);
  c["platform_instruction_override"] = optional_string(o.platform_instruction);
  c["messages"] = std::move(messages);
  c["documents"] = std::move(documents);
  c["available_tools"] = std::move(tools);
  c["grounding"] = upper_name(o.grounding);
  c["response_prefix"] = o.response_prefix.value_or("");
  c["json_schema"] = optional_string(o.json_schema);
  c["json_mode"] = o.json_mode;
  return c;
}

namespace {

// Each field starts as JSON null; on the Jinja path tools and documents stay null, and messages
// stay null unless a capture is active.
struct Prepared {
  Json messages;
  Json tools;
  Json documents;
};

// The converted messages as JSON, for a capture: what the values bound on the
// Jinja path stand for. The conversion fails exactly where building the
// values fails, so once those are built it succeeds.
template <class Options>
Json captured_jinja_messages(const Options& o, const SpecialTokenEscaper& escaper,
                             const ContextPlan& plan) {
  // Runs the preparation again with the same escaper and plan, so the captured JSON matches what
  // was bound.
  auto prepared = prepare_template_messages(o.messages, !o.documents.empty(), escaper);
  if (!prepared) return nullptr;
  auto converted = to_jinja_messages(std::move(*prepared), plan.raw_tool_strings);
  return converted ? std::move(*converted) : Json(nullptr);
}

// Steps shared by every format, in the order their failures must surface.
template <class Options>
Result<Prepared, TessilError> prepare(const Options& o, const ContextPlan& plan) {
  // One escaper serves both the messages and the documents, so both are escaped with the same
  // token set.
  const SpecialTokenEscaper escaper(o.escaped_special_tokens);
  Prepared p;
  if (plan.values != nullptr) {
    auto values = prepare_jinja_message_values(o.messages, !o.documents.empty(), escaper,
                                               plan.raw_tool_strings, *plan.values);
    if (!values) return unexpected(std::move(values.error()));
    // Messages are bound only after a successful conversion, so a failed build leaves the bindings
    // without them.
    plan.values->set("messages", std::move(*values));
    if (JinjaJobCapture::active()) p.messages = captured_jinja_messages(o, escaper, plan);
    return p;
  }
  // Tools are prepared first; message preparation is the only step here that can fail, and
  // documents are prepared only once it has succeeded.
  p.tools = prepare_template_tools(o.available_tools);
  auto messages = prepare_template_messages(o.messages, !o.documents.empty(), escaper);
  if (!messages) return unexpected(std::move(messages.error()));
  p.messages = std::move(*messages);
  p.documents = prepare_document_texts(o.documents, escaper);
  return p;
}

}  // namespace

// The multipart check comes before prepare, so that error is reported ahead of any other message
// error.
Result<Json, TessilError> build_qrn3_context(const RenderQrn3Options& o, const ContextPlan& plan) {
  // Quorin 3 prompts have no way to present multipart results; refuse them
  // before any per-message rule looks at the conversation.
  if (has_top_level_multipart(o.messages))
    return unexpected(
        TessilError::validation("multipart content type is not supported for quorin 3"));
  auto p = prepare(o, plan);
  if (!p) return unexpected(std::move(p.error()));
  return qrn3_context(o, std::move(p->messages), std::move(p->documents), std::move(p->tools), plan);
}

Result<Json, TessilError> build_qrn4_context(const RenderQrn4Options& o, const ContextPlan& plan) {
  // Quorin 4 accepts multipart content, so there is no up-front check here.
  auto p = prepare(o, plan);
  if (!p) return unexpected(std::move(p.error()));
  return qrn4_context(o, std::move(p->messages), std::move(p->documents), std::move(p->tools), plan);
}

std::optional<std::string> find_unrepresentable_number(const Json& value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      // Example: 2^63 is reported; 2^63 - 1 is allowed.
      if (value.get<std::uint64_t>() > kMax) return std::to_string(value.get<std::uint64_t>());
      return std::nullopt;
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& e : value)
        if (auto bad = find_unrepresentable_number(e)) return bad;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace tessil::prompt
