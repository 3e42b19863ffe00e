#include "prompt/backends/jinja_backend.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "engines/jinja/jinja.hpp"
#include "json/json_storage.hpp"
#include "prompt/backends/jinja_values.hpp"
#include "prompt/backends/parsed_templates.hpp"
#include "prompt/request/template_field_values.hpp"

namespace tessil::prompt {

JinjaContext::JinjaContext(const FormatEntry& format, const Request& request, JinjaObserver* observer)
    : format_(format), request_(request), observer_(observer) {
  // Caller fields a host built as engine values come with their builder:
  // the conversation is built into it too, and the render reads both.
  if (request.template_field_values == nullptr) owned_values_ = std::make_unique<jinja::ContextBuilder>();
}

jinja::ContextBuilder& JinjaContext::values() const {
  return owned_values_ ? *owned_values_ : request_.template_field_values->builder();
}

JinjaContext::~JinjaContext() = default;

Result<void, TessilError> JinjaContext::build(PreparedConversation&& conversation, std::string_view source) {
  const SpecialTokenEscaper escaper(request_.escaped_special_tokens);
  const bool raw = request_.raw_tool_strings;
  jinja::ContextBuilder& values = this->values();
  TemplateFieldValues* const host_fields = request_.template_field_values;

  // A variable the template never names cannot change the prompt: it is
  // neither built nor bound (a caller's own template seldom reads the
  // format's). An observer is shown every variable; a template that does
  // not parse reports that from render(), after the conversion's errors.
  if (!source.empty() && observer_ == nullptr) {
    if (auto parsed = parsed_jinja_template(source)) {
      parsed_ = std::move(*parsed);
      parsed_source_ = source;
    }
  }
  const jinja::Template* const reader = parsed_ ? parsed_.get() : nullptr;
  auto read = [&](std::string_view name) { return reader == nullptr || jinja::reads_variable(*reader, name); };
  // Which of the format's variables the template names, in table order.
  constexpr std::size_t kMostVariables = 64;
  std::array<bool, kMostVariables> named{};
  bool documents_named = false, tools_named = false;
  {
    std::size_t i = 0;
    for (auto table : {format_.variables, format_.jinja_variables})
      for (const ContextVariable& variable : table) {
        const bool is_named = i >= kMostVariables || read(variable.name);
        if (i < kMostVariables) named[i] = is_named;
        ++i;
        documents_named |= is_named && variable.source == VariableSource::Documents;
        tools_named |= is_named && variable.source == VariableSource::Tools;
      }
  }

  auto messages = jinja_message_values(std::move(conversation), escaper, raw, values);
  if (!messages) return unexpected(std::move(messages.error()));
  const jinja::ContextBuilder::Item documents =
      documents_named ? jinja_document_values(request_.documents, escaper, values) : jinja::ContextBuilder::Item{};
  const jinja::ContextBuilder::Item tools =
      tools_named ? jinja_tool_values(request_.available_tools, raw, values) : jinja::ContextBuilder::Item{};

  const Json& fields = request_.additional_template_fields;
  if (observer_ != nullptr) {
    variables_ = base_context(format_, request_);
    context_ = &variables_;
  } else {
    // Without an observer every variable of the format is bound, so the
    // caller's JSON fields are the whole JSON context: read where they are,
    // not copied. The format's default-false field is bound instead, where
    // base_context would have added it.
    static const Json kNoFields = Json::object();
    context_ = fields.is_object() ? &fields : &kNoFields;
    const std::string_view name = format_.default_false_field;
    if (!name.empty() && read(name) && !(host_fields != nullptr && host_fields->has(name)) &&
        !(fields.is_object() && fields.contains(std::string(name))))
      values.bind(name, jinja::ContextBuilder::Item::boolean(false));
  }
  // Bound values hide the JSON variables: the caller's come first, so that
  // the format's own variables bound below replace them as they replace a
  // caller's JSON field.
  if (host_fields != nullptr)
    for (const TemplateFieldValues::Field& field : host_fields->fields()) values.bind(field.name, field.value);
  std::size_t index = 0;
  for (auto table : {format_.variables, format_.jinja_variables}) {
    for (const ContextVariable& variable : table) {
      const std::size_t i = index++;
      if (i < kMostVariables && !named[i]) continue;
      Json value = nullptr;
      switch (variable.source) {
        case VariableSource::Request: {
          auto set = variable.value(request_);
          if (!set) continue;  // left unset: a caller field of that name stays
          // Bound, it hides a caller's field of the same name as the JSON
          // variable would replace it. Only an observer, which is shown the
          // JSON variables, needs it there.
          if (observer_ == nullptr || (host_fields != nullptr && host_fields->has(variable.name))) {
            values.bind(variable.name, values.json(std::move(*set)));
            continue;
          }
          value = std::move(*set);
          break;
        }
        case VariableSource::Messages: values.bind(variable.name, *messages); break;
        case VariableSource::Documents: values.bind(variable.name, documents); break;
        case VariableSource::Tools: values.bind(variable.name, tools); break;
      }
      if (observer_ != nullptr) variables_[std::string(variable.name)] = std::move(value);
    }
  }
  return {};
}

Result<std::string, TessilError> JinjaContext::render(std::string_view source) {
  if (observer_ != nullptr) observer_->rendering(source, variables_, format_, request_);
  ParsedTemplate parsed = parsed_;
  if (!parsed || parsed_source_.data() != source.data() || parsed_source_.size() != source.size()) {
    auto fresh = parsed_jinja_template(source);
    if (!fresh) return unexpected(std::move(fresh.error()));
    parsed = std::move(*fresh);
  }
  const JinjaLimits& given = request_.qrn3 ? request_.qrn3->jinja_limits : request_.qrn4->jinja_limits;
  auto rendered =
      jinja::render(*parsed, context_ != nullptr ? *context_ : variables_, values(), jinja::limits_with(given));
  json::release_json(variables_);
  if (!rendered) {
    jinja::Error& e = rendered.error();
    return unexpected(TessilError::jinja(std::move(e.message), {e.line, e.column, std::move(e.name)}));
  }
  return std::move(*rendered);
}

}  // namespace tessil::prompt
