// The Liquid path of a render: the format's context from the request and prepared conversation, then the engine.
#include "prompt/backends/liquid_backend.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "engines/liquid/liquid.hpp"
#include "json/json_storage.hpp"
#include "json/json_text.hpp"
#include "prompt/conversation/template_messages.hpp"

namespace tessil::prompt {
namespace {

// Shared by both format options: looks up the request's format, builds an escaper from the
// caller's escaped tokens, prepares the conversation, and hands it to liquid_context. A
// preparation error is returned as is; building the context itself cannot fail.
template <class Options>
Result<Json, TessilError> context_of(const Request& request, const Options& o) {
  const FormatEntry& format = format_entry(request.format);
  const SpecialTokenEscaper escaper(o.escaped_special_tokens);
  // Multipart content is let through only when the format does not refuse it, and whether
  // documents exist is passed on to the tool-call numbering.
  auto conversation = prepare_conversation(o.messages, !o.documents.empty(), escaper,
                                           !format.refuses_multipart);
  if (!conversation) return unexpected(std::move(conversation.error()));
  return liquid_context(format, request, std::move(*conversation));
}

}  // namespace

// Each variable the format declares is computed from its source and stored under its name on top
// of base_context. A variable whose value comes back empty leaves the context's entry for that
// name as base_context made it.
Json liquid_context(const FormatEntry& format, const Request& request, PreparedConversation&& conversation) {
  const SpecialTokenEscaper escaper(request.escaped_special_tokens);
  Json c = base_context(format, request);
  for (const ContextVariable& variable : format.variables) {
    std::optional<Json> value;
    switch (variable.source) {
      case VariableSource::Request: value = variable.value(request); break;
      // The conversation is moved into the message list here, so the Messages source is the one
      // that consumes it.
      case VariableSource::Messages: value = template_messages(std::move(conversation), escaper); break;
      case VariableSource::Documents: value = prepare_document_texts(request.documents, escaper); break;
      case VariableSource::Tools: value = prepare_template_tools(request.available_tools); break;
    }
    // operator[] overwrites an existing key where it stands, so a caller field of the same name
    // loses to the format's value.
    if (value) c[std::string(variable.name)] = std::move(*value);
  }
  return c;
}

// The checks below run before any context is built, so a refused request never reaches the engine.
Result<std::string, TessilError> render_liquid(const FormatEntry& format, const Request& request,
                                               PreparedConversation&& conversation,
                                               std::string_view source) {
  // Only the Jinja engine can read fields a host built as its values; a host
  // hands them over only when the request takes the Jinja path.
  if (request.template_field_values != nullptr)
    return unexpected(TessilError::validation("additional_template_fields built as Jinja values cannot render a Liquid template"));
  // The Liquid engine holds integers as signed 64-bit values; only caller
  // fields can carry larger ones.
  if (auto bad = find_unrepresentable_number(request.additional_template_fields))
    return unexpected(TessilError::liquid("number out of range for templates: " + *bad));
  Json context = liquid_context(format, request, std::move(conversation));
  auto rendered = liquid::render(source, context);
  // The context is released as soon as the engine returns, before the result is examined.
  json::release_json(context);
  if (!rendered) {
    liquid::Error& e = rendered.error();
    // The engine's position (line, column, template name) is kept on the error, which is tagged as
    // a Liquid error.
    return unexpected(TessilError::liquid(std::move(e.message), {e.line, e.column, std::move(e.name)}));
  }
  return std::move(*rendered);
}

Result<Json, TessilError> build_qrn3_context(const RenderQrn3Options& o) {
  return context_of(read_request(o), o);
}

// Unlike the Quorin 3 call, this one passes its format to read_request explicitly.
Result<Json, TessilError> build_qrn4_context(const RenderQrn4Options& o) {
  return context_of(read_request(o, Format::Qrn4), o);
}

Json prepare_template_tools(const std::vector<Tool>& tools) {
  // One entry per tool, in the caller's order, each an object with exactly two keys, hence the
  // reserved capacity of 2.
  Json out = json::array_with_capacity(tools.size());
  for (const auto& tool : tools) {
    Json definition = json::object_with_capacity(2);
    definition["description"] = json::json_escape_inner(tool.description);
    // The schema is written out as text rather than kept as a JSON value.
    definition["json_schema"] = json::dump_python_style(tool.parameters);
    Json t = json::object_with_capacity(2);
    t["name"] = json::json_escape_inner(tool.name);
    t["definition"] = std::move(definition);
    out.push_back(std::move(t));
  }
  return out;
}

Json prepare_document_texts(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper) {
  Json out = json::array_with_capacity(documents.size());
  for (const auto& document : documents)
    out.push_back(escaper.empty() ? json::dump_python_style(document)
                                  : json::dump_python_style(escaper.apply_deep(document)));
  return out;
}

// Depth-first, in array order and object value order; the first offending number ends the search.
// Signed integers, floats and strings take the default branch. Example: 9223372036854775808 is
// greater than kMax (9223372036854775807), so it is returned as "9223372036854775808".
std::optional<std::string> find_unrepresentable_number(const Json& value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (value.type()) {
    case Json::value_t::number_unsigned:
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
