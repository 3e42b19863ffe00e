#include "prompt/backends/jinja_path.hpp"

#include <utility>

#include "engines/jinja/bindings.hpp"
#include "engines/jinja/jinja.hpp"
#include "prompt/backends/jinja_capture.hpp"
#include "prompt/backends/jinja_inputs.hpp"
#include "prompt/backends/jinja_values.hpp"
#include "json/json_storage.hpp"
#include "prompt/formats/parsed_templates.hpp"
#include "prompt/conversation/special_tokens.hpp"

namespace tessil::prompt {

namespace {

// Step J: the variables every Jinja template of the library reads besides the
// prepared lists. Each replaces a caller field of the same name. `tools`, the
// converted tool list under a second name, is bound as a value; it keeps its
// place here.
void add_jinja_variables(Json& context, const JinjaPathInputs& in) {
  context["add_generation_prompt"] = true;
  context["bos_token"] = "<BOS_TOKEN>";
  context["regen_tool_call_ids"] = false;
  context["convert_first_system_msg"] = false;
  context["tools"] = nullptr;
  if (in.reasoning_type) context["reasoning"] = *in.reasoning_type == ReasoningType::Enabled;
  if (in.json_mode || in.json_schema) {
    Json format = Json::object();
    format["type"] = "json_object";
    if (in.json_schema) format["schema"] = *in.json_schema;
    context["response_format"] = std::move(format);
  }
}

// The converted lists, bound as values: the same ones the JSON conversion
// gives (jinja_inputs.hpp), without building that JSON.
void bind_lists(const JinjaPathInputs& in, const SpecialTokenEscaper& escaper) {
  jinja::Bindings& values = in.values;
  values.set("documents", jinja_document_values(in.documents, escaper, values));
  const jinja::Value tools = jinja_tool_values(in.available_tools, in.raw_tool_strings, values);
  values.set("available_tools", tools);
  values.set("tools", tools);
}

// An active capture sees the lists in the context, converted to JSON.
void record_job(std::string_view source, Json& context, const JinjaPathInputs& in,
                const SpecialTokenEscaper& escaper) {
  if (!JinjaJobCapture::active()) return;
  context["documents"] = to_jinja_documents(in.documents, escaper);
  context["available_tools"] = to_jinja_tools(in.available_tools, in.raw_tool_strings);
  context["tools"] = context["available_tools"];
  JinjaJobCapture::record(source, context);
}

// The citation variables: the developer text under the name the Jinja
// templates use, and whether grounding instructions are wanted.
void add_citation_variables(Json& context, const JinjaPathInputs& in) {
  const char* developer_key = in.format == Format::Qrn3 ? "preamble" : "developer_instruction";
  auto developer = context.find(developer_key);
  context["developer_preamble"] = developer == context.end() ? Json(nullptr) : *developer;
  if (in.enable_citations) context["enable_citations"] = *in.enable_citations;
}

}  // namespace

Result<std::string, TessilError> render_jinja_path(JinjaPathInputs in) {
  const std::string_view source = in.source;
  const SpecialTokenEscaper escaper(in.escaped_special_tokens);
  Json& context = in.context;
  bind_lists(in, escaper);
  add_jinja_variables(context, in);
  add_citation_variables(context, in);
  record_job(source, context, in, escaper);

  auto parsed = parsed_jinja_template(source);
  if (!parsed) return unexpected(std::move(parsed.error()));
  auto rendered = jinja::render(**parsed, context, in.values);
  json::release_json(context);
  if (!rendered) return unexpected(TessilError::jinja(std::move(rendered.error().message)));
  return std::move(*rendered);
}

}  // namespace tessil::prompt
