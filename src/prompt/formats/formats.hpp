// The prompt formats (qrn3, qrn4, qrn5), one entry each in one table: which
// engines render the format, its built-in templates and default, the context
// variables it provides, and the output format (by its id in the filter's
// table, tessil/output_formats.hpp) that reads the answer to each template.
// choose_template is the only place where a render call's template is
// chosen; tessil/formats.hpp is the table's public face.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "prompt/request/request.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil::prompt {

enum class Engine { Liquid, Jinja };

// A built-in Jinja template: the id callers name it by, its embedded file,
// and the output format of the answers it teaches (empty: the format's own).
struct BuiltinTemplate {
  std::string_view id;
  std::string_view file;
  std::string_view output_format = {};
};

// Where a context variable's value comes from: the request, or one of the
// prepared lists, which each backend builds in its engine's shape.
enum class VariableSource { Request, Messages, Documents, Tools };

struct ContextVariable {
  std::string_view name;
  VariableSource source;
  // For VariableSource::Request: the value, or nullopt to leave the
  // variable unset.
  std::optional<Json> (*value)(const Request&) = nullptr;
};

struct FormatEntry {
  Format format;
  std::string_view name;
  // The output format of answers to the Liquid template, the default, a
  // caller's template and every built-in template that names none.
  std::string_view output_format;
  // Whether the Liquid engine renders the format (otherwise only Jinja).
  bool liquid;
  // The embedded Liquid template, the default `template` of the options
  // (qrn5 shares qrn4's options and so its default).
  std::string_view liquid_file;
  // Ids are matched exactly, case-sensitively; an empty id is not an id.
  std::span<const BuiltinTemplate> jinja_templates;
  std::string_view default_jinja_id;
  // Whether a refused template choice is reported before the conversation is
  // looked at (qrn5 decides its template up front; qrn3 and qrn4 choose once
  // the conversation has been prepared, so its errors come first).
  bool choose_first;
  // Whether a top-level multipart content item is refused before the
  // conversation is prepared (Quorin 3 prompts cannot present one).
  bool refuses_multipart;
  // A caller field set to false when additional_template_fields lacks it.
  std::string_view default_false_field;
  // The variables set over the caller's fields, in this order, for either
  // engine; then, on the Jinja path only, `jinja_variables`. A caller field
  // of the same name is replaced in place.
  std::span<const ContextVariable> variables;
  std::span<const ContextVariable> jinja_variables;
};

const FormatEntry& format_entry(Format format) noexcept;

// The built-in Jinja template text of `id` within `format`, or nullopt.
std::optional<std::string_view> builtin_jinja_template(Format format, std::string_view id);

// Warnings about options a render call does not read go to the library's
// log under this target (Python: the logger "orvane_tessil.render"), once
// per call and option.
inline constexpr std::string_view kRenderLogTarget = "orvane_tessil::render";
void warn_ignored_option(std::string_view option, std::string_view reason);

struct ChosenTemplate {
  Engine engine;
  std::string_view source;
};

// Liquid when the caller did not ask for Jinja and the format has a Liquid
// template (the caller's `template` text). Otherwise Jinja: `template_id`
// wins (an unknown id is a Validation error "unknown template id: {id}"),
// then a non-empty `template_jinja`, then the format's default. A format
// without Liquid refuses a changed Liquid text that nothing else replaces.
Result<ChosenTemplate, TessilError> choose_template(const FormatEntry& format,
                                                    const TemplateRequest& request);

// The engine choose_template picks, known without choosing.
inline Engine engine_for(const FormatEntry& format, const TemplateRequest& request) noexcept {
  return format.liquid && !request.use_jinja ? Engine::Liquid : Engine::Jinja;
}

// A copy of the caller's fields with room for the format's variables, and the
// format's default-false field when the caller did not set it.
Json base_context(const FormatEntry& format, const Request& request);

}  // namespace tessil::prompt
