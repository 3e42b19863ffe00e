#include "prompt/backends/jinja_path.hpp"

#include <array>
#include <utility>

#include "engines/jinja/bindings.hpp"
#include "engines/jinja/jinja.hpp"
#include "prompt/formats/embedded_templates.hpp"
#include "prompt/backends/jinja_capture.hpp"
#include "prompt/backends/jinja_inputs.hpp"
#include "prompt/backends/jinja_values.hpp"
#include "json/json_storage.hpp"
#include "prompt/formats/parsed_templates.hpp"
#include "prompt/conversation/special_tokens.hpp"

namespace tessil::prompt {

namespace {

struct BuiltinTemplate {
  JinjaFamily family;
  std::string_view id;
  std::string_view file;
};

// "qrn4-hf" is an alias: both spellings name one template.
constexpr std::array<BuiltinTemplate, 10> kBuiltins{{
    {JinjaFamily::Qrn3, "qrn3-v1", "qrn3-v1.jinja"},
    {JinjaFamily::Qrn3, "qrn3-v2", "qrn3-v2.jinja"},
    {JinjaFamily::Qrn3, "qrn3-v3", "qrn3-v3.jinja"},
    {JinjaFamily::Qrn4, "qrn4-v1", "qrn4-v1.jinja"},
    {JinjaFamily::Qrn4, "qrn4-v2", "qrn4-v2.jinja"},
    {JinjaFamily::Qrn4, "qrn4_hf", "qrn4_hf.jinja"},
    {JinjaFamily::Qrn4, "qrn4-hf", "qrn4_hf.jinja"},
    {JinjaFamily::Qrn5, "qrn5", "qrn5.jinja"},
    {JinjaFamily::Qrn5, "qrn5-strict", "qrn5-strict.jinja"},
    {JinjaFamily::Qrn5, "qrn5-no-escape", "qrn5-no-escape.jinja"},
}};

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
  const char* developer_key = in.family == JinjaFamily::Qrn3 ? "preamble" : "developer_instruction";
  auto developer = context.find(developer_key);
  context["developer_preamble"] = developer == context.end() ? Json(nullptr) : *developer;
  if (in.enable_citations) context["enable_citations"] = *in.enable_citations;
}

Result<std::string_view, TessilError> choose_source(const JinjaPathInputs& in) {
  if (in.template_id) {
    auto text = builtin_jinja_template(in.family, *in.template_id);
    if (!text)
      return unexpected(TessilError::validation("unknown template id: " + std::string(*in.template_id)));
    return *text;
  }
  if (!in.template_jinja.empty()) return in.template_jinja;
  auto text = builtin_jinja_template(in.family, default_jinja_template_id(in.family));
  if (!text) return unexpected(TessilError::jinja("built-in Jinja template is missing"));
  return *text;
}

}  // namespace

std::optional<std::string_view> builtin_jinja_template(JinjaFamily family, std::string_view id) {
  for (const auto& builtin : kBuiltins) {
    if (builtin.family != family || builtin.id != id) continue;
    return embedded_file(builtin.file);
  }
  return std::nullopt;
}

std::string_view default_jinja_template_id(JinjaFamily family) noexcept {
  switch (family) {
    case JinjaFamily::Qrn3: return "qrn3-v1";
    case JinjaFamily::Qrn4: return "qrn4-v1";
    case JinjaFamily::Qrn5: return "qrn5";
  }
  return "qrn5";
}

namespace {

jinja::Limits engine_limits(const JinjaLimits& given) {
  jinja::Limits l;
  if (given.max_memory_bytes) l.max_memory_bytes = *given.max_memory_bytes;
  if (given.max_output_bytes) l.max_output_bytes = *given.max_output_bytes;
  if (given.max_steps) l.max_steps = *given.max_steps;
  if (given.max_loop_iterations) l.max_loop_iterations = *given.max_loop_iterations;
  if (given.max_depth) l.max_depth = *given.max_depth;
  if (given.max_range_items) l.max_range_items = *given.max_range_items;
  if (given.max_work_bytes) l.max_work_bytes = *given.max_work_bytes;
  return l;
}

}  // namespace

Result<std::string, TessilError> render_jinja_path(JinjaPathInputs in) {
  // The messages were converted, and their errors reported, while the
  // context was built: the template choice is the first step here that can
  // fail.
  auto source = choose_source(in);
  if (!source) return unexpected(std::move(source.error()));

  const SpecialTokenEscaper escaper(in.escaped_special_tokens);
  Json& context = in.context;
  bind_lists(in, escaper);
  add_jinja_variables(context, in);
  add_citation_variables(context, in);
  record_job(*source, context, in, escaper);

  auto parsed = parsed_jinja_template(*source);
  if (!parsed) return unexpected(std::move(parsed.error()));
  auto rendered = jinja::render(**parsed, context, in.values, engine_limits(in.limits));
  json::release_json(context);
  if (!rendered) return unexpected(TessilError::jinja(std::move(rendered.error().message)));
  return std::move(*rendered);
}

}  // namespace tessil::prompt
