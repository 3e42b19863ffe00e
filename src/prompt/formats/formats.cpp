/*
 * The prompt-format table for qrn3, qrn4 and qrn5. For each format it records the Liquid file, the
 * built-in Jinja templates by id, the default Jinja id, and the context variables each engine's
 * template reads, each computed from the request or taken from a named source. choose_template
 * picks the engine and template text from the request's template options. base_context starts a
 * render context with the caller's extra fields and, for qrn5, a false `json_tool_results`.
 * format_entry indexes kFormats by the Format value, so the table's order must follow the enum's.
 */
#include "prompt/formats/formats.hpp"

#include <array>
#include <string>

#include "prompt/formats/embedded_templates.hpp"
#include "prompt/request/template_field_values.hpp"
#include "tessil/log.hpp"

namespace tessil::prompt {
namespace {

// ---- context variables ----

using Source = VariableSource;

// "UNKNOWN", "ENABLED", ...: the option's name in upper case, or null.
template <class E>
Json upper_name(const std::optional<E>& value) {
  // Unset options become JSON null rather than being left out.
  if (!value) return nullptr;
  std::string name(to_string(*value));
  // Each character is shifted by the lowercase-to-uppercase distance, so "enabled" becomes
  // "ENABLED"; the result depends on to_string giving lowercase letters.
  for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// Turns an absent string into JSON null and a present one into a JSON string.
Json optional_string(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

// These dereference without a check. They are used only by the qrn3 and qrn4 variable lists
// respectively, so the request must carry that record's options.
const RenderQrn3Options& q3(const Request& r) { return *r.qrn3; }
const RenderQrn4Options& q4(const Request& r) { return *r.qrn4; }

// Calls `f` with whichever options record the request was read from.
template <class F>
std::optional<Json> either(const Request& r, F f) {
  // A null qrn3 pointer is taken to mean that qrn4 options are present. The generic lambda is
  // instantiated for both records, so whatever it reads must exist in each.
  return r.qrn3 != nullptr ? f(*r.qrn3) : f(*r.qrn4);
}

// These have no function: their values come from the named source (the prepared messages,
// documents or tools) rather than from a request field.
constexpr ContextVariable kMessages{"messages", Source::Messages};
constexpr ContextVariable kDocuments{"documents", Source::Documents};
constexpr ContextVariable kAvailableTools{"available_tools", Source::Tools};

// An unset prefix becomes "" rather than null, so templates can always concatenate it.
constexpr ContextVariable kResponsePrefix{"response_prefix", Source::Request, [](const Request& r) {
  return either(r, [](const auto& o) -> std::optional<Json> { return o.response_prefix.value_or(""); });
}};
// An absent schema becomes null, not unset.
constexpr ContextVariable kJsonSchema{"json_schema", Source::Request, [](const Request& r) {
  return either(r, [](const auto& o) -> std::optional<Json> { return optional_string(o.json_schema); });
}};
constexpr ContextVariable kJsonMode{"json_mode", Source::Request, [](const Request& r) {
  return either(r, [](const auto& o) -> std::optional<Json> { return o.json_mode; });
}};

// The qrn3 Liquid context. The variables read from q3 require qrn3 options; the shared ones go
// through either().
constexpr ContextVariable kQrn3Variables[] = {
    {"preamble", Source::Request,
     [](const Request& r) -> std::optional<Json> { return optional_string(q3(r).dev_instruction); }},
    kMessages,
    kDocuments,
    kAvailableTools,
    {"citation_mode", Source::Request,
     [](const Request& r) -> std::optional<Json> { return upper_name(q3(r).citation_quality); }},
    {"safety_mode", Source::Request,
     [](const Request& r) -> std::optional<Json> { return upper_name(q3(r).safety_mode); }},
    {"reasoning_options", Source::Request,
     [](const Request& r) -> std::optional<Json> {
       // Returning nullopt leaves the variable out of the context entirely, rather than setting it
       // to null or false.
       if (!q3(r).reasoning_type) return std::nullopt;
       Json reasoning = Json::object();
       // Only Enabled gives true; any other set value gives {"enabled": false}.
       reasoning["enabled"] = *q3(r).reasoning_type == ReasoningType::Enabled;
       return reasoning;
     }},
    {"skip_preamble", Source::Request, [](const Request& r) -> std::optional<Json> { return q3(r).skip_preamble; }},
    {"skip_thinking", Source::Request,
     [](const Request& r) -> std::optional<Json> { return q3(r).reasoning_type == ReasoningType::Disabled; }},
    kResponsePrefix,
    kJsonSchema,
    kJsonMode,
};

// The qrn4 Liquid context. kFormats also gives this list to qrn5, so qrn5 requests read their
// options through q4.
constexpr ContextVariable kQrn4Variables[] = {
    {"developer_instruction", Source::Request,
     [](const Request& r) -> std::optional<Json> { return optional_string(q4(r).dev_instruction); }},
    {"platform_instruction_override", Source::Request,
     [](const Request& r) -> std::optional<Json> { return optional_string(q4(r).platform_instruction); }},
    kMessages,
    kDocuments,
    kAvailableTools,
    {"grounding", Source::Request,
     [](const Request& r) -> std::optional<Json> { return upper_name(q4(r).grounding); }},
    kResponsePrefix,
    kJsonSchema,
    kJsonMode,
};

// The variables every Jinja template of the library reads besides the
// lists; `tools` is the converted tool list under a second name.
#define TESSIL_JINJA_VARIABLES                                                                      \
  {"add_generation_prompt", Source::Request, [](const Request&) -> std::optional<Json> { return true; }}, \
  {"bos_token", Source::Request, [](const Request&) -> std::optional<Json> { return "<BOS_TOKEN>"; }},    \
  {"regen_tool_call_ids", Source::Request, [](const Request&) -> std::optional<Json> { return false; }}, \
  {"convert_first_system_msg", Source::Request,                                                    \
   [](const Request&) -> std::optional<Json> { return false; }},                                   \
  {"tools", Source::Tools},                                                                        \
  {"reasoning", Source::Request, reasoning_variable},                                              \
  {"response_format", Source::Request, response_format_variable}

// This is defined before the Jinja arrays that expand the macro, so those arrays can name it. It
// is unset when no reasoning type is given, otherwise true only for Enabled.
std::optional<Json> reasoning_variable(const Request& r) {
  return either(r, [](const auto& o) -> std::optional<Json> {
    if (!o.reasoning_type) return std::nullopt;
    return *o.reasoning_type == ReasoningType::Enabled;
  });
}

// For example, json_mode true with no schema gives {"type": "json_object"}. A schema adds "schema"
// holding the schema's text as a JSON string, not as a parsed object.
std::optional<Json> response_format_variable(const Request& r) {
  return either(r, [](const auto& o) -> std::optional<Json> {
    // Neither JSON mode nor a schema leaves response_format out of the context.
    if (!o.json_mode && !o.json_schema) return std::nullopt;
    Json format = Json::object();
    format["type"] = "json_object";
    if (o.json_schema) format["schema"] = *o.json_schema;
    return format;
  });
}

// Then the citation variables: the developer text under the name the Jinja
// templates use, and whether grounding instructions are wanted.
constexpr ContextVariable kQrn3JinjaVariables[] = {
    TESSIL_JINJA_VARIABLES,
    {"developer_preamble", Source::Request,
     [](const Request& r) -> std::optional<Json> { return optional_string(q3(r).dev_instruction); }},
    // Left unset, not false, when citations are off.
    {"enable_citations", Source::Request,
     [](const Request& r) -> std::optional<Json> {
       // Every quality other than Off gives true.
       if (q3(r).citation_quality == CitationQuality::Off) return std::nullopt;
       return true;
     }},
};

// Unlike qrn3, enable_citations here is always a boolean: false whenever grounding is anything
// other than Enabled.
constexpr ContextVariable kQrn4JinjaVariables[] = {
    TESSIL_JINJA_VARIABLES,
    {"developer_preamble", Source::Request,
     [](const Request& r) -> std::optional<Json> { return optional_string(q4(r).dev_instruction); }},
    {"enable_citations", Source::Request,
     [](const Request& r) -> std::optional<Json> { return q4(r).grounding == Grounding::Enabled; }},
};

#undef TESSIL_JINJA_VARIABLES

// ---- templates ----

constexpr std::array<BuiltinTemplate, 3> kQrn3Templates{{
    {"qrn3-v1", "qrn3-v1.jinja"},
    {"qrn3-v2", "qrn3-v2.jinja"},
    {"qrn3-v3", "qrn3-v3.jinja"},
}};
// "qrn4-hf" is an alias: both spellings name one template.
constexpr std::array<BuiltinTemplate, 4> kQrn4Templates{{
    {"qrn4-v1", "qrn4-v1.jinja"},
    {"qrn4-v2", "qrn4-v2.jinja"},
    {"qrn4_hf", "qrn4_hf.jinja"},
    {"qrn4-hf", "qrn4_hf.jinja"},
}};
// The third field is the template's own output format. answer_format_id uses it in place of the
// format's "qrn5" when it is non-empty.
constexpr std::array<BuiltinTemplate, 3> kQrn5Templates{{
    {"qrn5", "qrn5.jinja"},
    // These two write parameter values as flat text (entity-encoded under
    // qrn5-strict) instead of nested tags, and the model answers in kind.
    {"qrn5-strict", "qrn5-strict.jinja", "qrn5-strict"},
    {"qrn5-no-escape", "qrn5-no-escape.jinja", "qrn5-no-escape"},
}};

// Indexed by Format.
constexpr std::array<FormatEntry, 3> kFormats{{
    {.format = Format::Qrn3,
     .name = "qrn3",
     .output_format = "qrn3",
     .liquid = true,
     .liquid_file = "qrn3.liquid",
     .jinja_templates = kQrn3Templates,
     .default_jinja_id = "qrn3-v1",
     .choose_first = false,
     .refuses_multipart = true,
     .default_false_field = "",
     .variables = kQrn3Variables,
     .jinja_variables = kQrn3JinjaVariables},
    {.format = Format::Qrn4,
     .name = "qrn4",
     .output_format = "qrn4",
     .liquid = true,
     .liquid_file = "qrn4.liquid",
     .jinja_templates = kQrn4Templates,
     .default_jinja_id = "qrn4-v1",
     .choose_first = false,
     .refuses_multipart = false,
     .default_false_field = "",
     .variables = kQrn4Variables,
     .jinja_variables = kQrn4JinjaVariables},
    {.format = Format::Qrn5,
     .name = "qrn5",
     .output_format = "qrn5",
     .liquid = false,
     .liquid_file = "qrn4.liquid",
     .jinja_templates = kQrn5Templates,
     .default_jinja_id = "qrn5",
     .choose_first = true,
     .refuses_multipart = false,
     .default_false_field = "json_tool_results",
     .variables = kQrn4Variables,
     .jinja_variables = kQrn4JinjaVariables},
}};

// The first entry whose id matches decides the result. It yields nullopt if no id matches, or if
// the matching entry's file is not among the embedded files.
std::optional<std::string_view> find_builtin(const FormatEntry& format, std::string_view id) {
  for (const BuiltinTemplate& builtin : format.jinja_templates)
    if (builtin.id == id) return embedded_file(builtin.file);
  return std::nullopt;
}

}  // namespace

// Indexes by enumerator value, so the Format value must be one of the three rows and kFormats must
// stay in enum order.
const FormatEntry& format_entry(Format format) noexcept { return kFormats[static_cast<std::size_t>(format)]; }

// The public lookup of a built-in Jinja template's text by id within one format.
std::optional<std::string_view> builtin_jinja_template(Format format, std::string_view id) {
  return find_builtin(format_entry(format), id);
}

// Checking log::enabled first keeps the message string from being built when logging is off.
void warn_ignored_option(std::string_view option, std::string_view reason) {
  if (!log::enabled()) return;
  log::warn(kRenderLogTarget, std::string(option) + " is ignored: " + std::string(reason));
}

// Precedence: if engine_for chooses Liquid, the request's Liquid text is used. Otherwise
// template_id comes first, then template_jinja, then the format's default Jinja id.
Result<ChosenTemplate, TessilError> choose_template(const FormatEntry& format,
                                                    const TemplateRequest& request) {
  if (engine_for(format, request) == Engine::Liquid) {
    // Kept as specified (the Liquid path reads neither), but a caller who
    // set them meant something: say that it did not happen.
    if (request.template_id) warn_ignored_option("template_id", "use_jinja is false, so the Liquid template renders");
    if (!request.template_jinja.empty())
      warn_ignored_option("template_jinja", "use_jinja is false, so the Liquid template renders");
    return ChosenTemplate{Engine::Liquid, request.liquid_template};
  }
  // Reached with use_jinja false only when engine_for still chose Jinja, as for a format with no
  // Liquid template.
  if (!request.use_jinja) {
    // qrn5 renders only with Jinja. A caller who changed the Liquid template
    // but chose no Jinja template expects their text to be used; say so
    // instead of silently ignoring it.
    if (!request.template_id && request.template_jinja.empty() &&
        request.liquid_template != embedded_file(format.liquid_file))
      return unexpected(TessilError::validation(
          "QRN5 does not support liquid templates; use template_jinja or template_id instead"));
  }
  if (request.template_id) {
    if (!request.template_jinja.empty())
      warn_ignored_option("template_jinja", "template_id is given and names the template");
    // An unknown id is the caller's error, reported as validation; a missing default further down
    // is reported as a Jinja error instead.
    auto text = find_builtin(format, *request.template_id);
    if (!text)
      return unexpected(TessilError::validation("unknown template id: " + std::string(*request.template_id)));
    return ChosenTemplate{Engine::Jinja, *text};
  }
  // template_jinja counts only when no template_id is given.
  if (!request.template_jinja.empty()) return ChosenTemplate{Engine::Jinja, request.template_jinja};
  auto text = find_builtin(format, format.default_jinja_id);
  // A default id whose file is not embedded is a fault in the library's table, not in the request.
  if (!text)
    return unexpected(
        TessilError::jinja("built-in template " + std::string(format.default_jinja_id) + " is missing"));
  return ChosenTemplate{Engine::Jinja, *text};
}

Json base_context(const FormatEntry& format, const Request& request) {
  // Room for the caller's fields and every variable. Growing an ordered
  // object moves its entries by copying them (their keys are const), which
  // would deep-copy a message list already inserted.
  const Json& fields = request.additional_template_fields;
  // Reserving up front keeps the entries from being copied during growth.
  Json c = Json::object();
  auto& entries = c.get_ref<Json::object_t&>();
  // For example, two caller fields under qrn4 reserve 2 + 1 + 9 + 9 = 21 entries: the caller's
  // fields, the default-false field, and the nine Liquid and nine Jinja variables.
  entries.reserve((fields.is_object() ? fields.size() : 0) + 1 + format.variables.size() +
                  format.jinja_variables.size());
  // Caller fields go in first, in their own order. Extra fields that are not an object are
  // ignored.
  if (fields.is_object())
    for (auto it = fields.begin(); it != fields.end(); ++it) entries.emplace_back(it.key(), it.value());
  // Fields a host bound as engine values count as the caller's too.
  const bool bound = request.template_field_values != nullptr &&
                     request.template_field_values->has(format.default_false_field);
  // Under qrn5, a context lacking json_tool_results from either the caller or the host gets it as
  // false. Formats that name no such field add nothing.
  if (!format.default_false_field.empty() && !bound && !c.contains(std::string(format.default_false_field)))
    entries.emplace_back(std::string(format.default_false_field), false);
  return c;
}

}  // namespace tessil::prompt
