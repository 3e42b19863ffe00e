#include "prompt/backends/jinja_backend.hpp"

#include <utility>

#include "engines/jinja/jinja.hpp"
#include "json/json_storage.hpp"
#include "prompt/backends/jinja_capture.hpp"
#include "prompt/backends/jinja_inputs.hpp"
#include "prompt/backends/jinja_values.hpp"
#include "prompt/conversation/template_messages.hpp"
#include "prompt/backends/parsed_templates.hpp"

namespace tessil::prompt {

JinjaContext::JinjaContext(const FormatSpec& format, const Request& request)
    : format_(format), request_(request), values_(std::make_unique<jinja::ContextBuilder>()) {}

JinjaContext::~JinjaContext() = default;

Result<void, TessilError> JinjaContext::build(PreparedConversation&& conversation) {
  const SpecialTokenEscaper escaper(request_.escaped_special_tokens);
  const bool raw = request_.raw_tool_strings;
  jinja::ContextBuilder& values = *values_;

  // An active capture sees the lists in the context, converted to JSON: what
  // the values bound here stand for. The conversion fails exactly where
  // building the values fails, so once those are built it succeeds.
  Json captured_messages = nullptr;
  if (JinjaJobCapture::active()) {
    auto converted = to_jinja_messages(template_messages(PreparedConversation(conversation), escaper), raw);
    if (converted) captured_messages = std::move(*converted);
  }

  auto messages = jinja_message_values(std::move(conversation), escaper, raw, values);
  if (!messages) return unexpected(std::move(messages.error()));
  const jinja::ContextBuilder::Item documents = jinja_document_values(request_.documents, escaper, values);
  const jinja::ContextBuilder::Item tools = jinja_tool_values(request_.available_tools, raw, values);

  variables_ = base_context(format_, request_);
  for (auto table : {format_.variables, format_.jinja_variables}) {
    for (const ContextVariable& variable : table) {
      Json value = nullptr;
      switch (variable.source) {
        case VariableSource::Request: {
          auto set = variable.value(request_);
          if (!set) continue;  // left unset: a caller field of that name stays
          value = std::move(*set);
          break;
        }
        case VariableSource::Messages:
          values.bind(variable.name, *messages);
          value = std::move(captured_messages);
          break;
        case VariableSource::Documents: values.bind(variable.name, documents); break;
        case VariableSource::Tools: values.bind(variable.name, tools); break;
      }
      variables_[std::string(variable.name)] = std::move(value);
    }
  }
  return {};
}

Result<std::string, TessilError> JinjaContext::render(std::string_view source) {
  if (JinjaJobCapture::active()) {
    const SpecialTokenEscaper escaper(request_.escaped_special_tokens);
    Json context = variables_;
    Json tools = to_jinja_tools(request_.available_tools, request_.raw_tool_strings);
    for (auto table : {format_.variables, format_.jinja_variables})
      for (const ContextVariable& variable : table) {
        if (variable.source == VariableSource::Documents)
          context[std::string(variable.name)] = to_jinja_documents(request_.documents, escaper);
        if (variable.source == VariableSource::Tools) context[std::string(variable.name)] = tools;
      }
    JinjaJobCapture::record(source, context);
  }

  auto parsed = parsed_jinja_template(source);
  if (!parsed) return unexpected(std::move(parsed.error()));
  auto rendered = jinja::render(**parsed, variables_, *values_);
  json::release_json(variables_);
  if (!rendered) return unexpected(TessilError::jinja(std::move(rendered.error().message)));
  return std::move(*rendered);
}

}  // namespace tessil::prompt
