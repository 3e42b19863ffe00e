// The Jinja branch of the render drivers.
//
// The drivers (render.cpp) read and validate the request exactly as for the
// Liquid path, build the shared context (with the messages already in the
// chat-completions shapes the Jinja templates expect) and then hand
// everything over to render_jinja_path. That function converts the tools and
// documents, adds the Jinja-only variables, picks the template and renders it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/render.hpp"
#include "tessil/result.hpp"

namespace tessil::jinja {
class Bindings;
}

namespace tessil::prompt {

// Which render operation a Jinja template belongs to; decides the accepted
// template ids and the default template.
enum class JinjaFamily {
  Qrn3,  // "qrn3-v1" (default), "qrn3-v2", "qrn3-v3"
  Qrn4,  // "qrn4-v1" (default), "qrn4-v2", "qrn4_hf" / "qrn4-hf"
  Qrn5,  // "qrn5" (default), "qrn5-strict", "qrn5-no-escape"
};

// The built-in Jinja template text of `id` within `family` (ids match exactly,
// case-sensitively), or nullopt when the family has no such id. An empty `id`
// is not an id.
std::optional<std::string_view> builtin_jinja_template(JinjaFamily family, std::string_view id);

// The id used when the caller gives neither a template id nor a Jinja text.
std::string_view default_jinja_template_id(JinjaFamily family) noexcept;

// Everything the Jinja branch needs. References and views point into the
// caller's options; they live for the whole call.
struct JinjaPathInputs {
  // Qrn3 for render_qrn3; Qrn4 for render_qrn4 and for render_qrn5, which has
  // already put its chosen built-in text into `template_jinja` and cleared
  // `template_id` before it reaches this point.
  JinjaFamily family;

  // The request's tools and documents, unconverted (as the caller gave them).
  const std::vector<Tool>& available_tools;
  const std::vector<Json>& documents;

  // The escaping map of the options (documents are escaped on conversion).
  const EscapedSpecialTokens& escaped_special_tokens;

  // True only on the render_qrn5 route: tool names and descriptions are then
  // handed over unescaped.
  bool raw_tool_strings;

  // The driver's context: `additional_template_fields` overlaid with the
  // format's variables (qrn3: preamble, messages, documents, available_tools,
  // citation_mode, safety_mode, [reasoning_options], skip_preamble,
  // skip_thinking, response_prefix, json_schema, json_mode; qrn4:
  // developer_instruction, platform_instruction_override, messages,
  // documents, available_tools, grounding, response_prefix, json_schema,
  // json_mode), built with ContextPlan::jinja and ::values: `messages`,
  // `documents` and `available_tools` are placeholders (the lists are
  // bound in `values`). The branch sets the Jinja variables
  // (add_generation_prompt, bos_token, regen_tool_call_ids,
  // convert_first_system_msg, tools, [reasoning], [response_format]) and the
  // citation variables (developer_preamble, enable_citations).
  Json context;
  // The values the context builder bound (the messages, ContextPlan::values);
  // the branch binds the converted tools and documents here too, with
  // `tools` as a second name of the tool list.
  jinja::Bindings& values;

  // Option values behind the Jinja variables.
  std::optional<ReasoningType> reasoning_type;
  bool json_mode;
  std::optional<std::string> json_schema;
  // nullopt: `enable_citations` is not set at all (qrn3 with citation quality
  // off); otherwise its value.
  std::optional<bool> enable_citations;

  // Template choice: `template_id` wins (unknown id: Validation
  // "unknown template id: {id}"), then a non-empty `template_jinja`, then the
  // family's default.
  std::optional<std::string_view> template_id;
  std::string_view template_jinja;

  // The caller's bounds of the render (unset fields: the engine's defaults).
  JinjaLimits limits;
};

// Converts tools and documents, builds the Jinja context, chooses and renders
// the template. Errors: Validation for an unknown template id; engine errors
// are Jinja.
Result<std::string, TessilError> render_jinja_path(JinjaPathInputs inputs);

}  // namespace tessil::prompt
