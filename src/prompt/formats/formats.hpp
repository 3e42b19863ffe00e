// The prompt formats (qrn3, qrn4, qrn5), one entry each in one table: which
// engines render the format, its built-in templates and default, and the
// context variables it provides. choose_template is the only place where a
// render call's template is chosen.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil::prompt {

enum class Format { Qrn3, Qrn4, Qrn5 };
enum class Engine { Liquid, Jinja };

// A built-in Jinja template: the id callers name it by and its embedded file.
struct BuiltinTemplate {
  std::string_view id;
  std::string_view file;
};

struct FormatSpec {
  Format format;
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
};

const FormatSpec& format_spec(Format format) noexcept;

// The built-in Jinja template text of `id` within `format`, or nullopt.
std::optional<std::string_view> builtin_jinja_template(Format format, std::string_view id);

// What a caller said about the template; views into the caller's options.
struct TemplateRequest {
  bool use_jinja;
  std::string_view liquid_template;  // the options' `template`
  std::optional<std::string_view> template_id;
  std::string_view template_jinja;  // empty: not given
};

struct ChosenTemplate {
  Engine engine;
  std::string_view source;
};

// Liquid when the caller did not ask for Jinja and the format has a Liquid
// template (the caller's `template` text). Otherwise Jinja: `template_id`
// wins (an unknown id is a Validation error "unknown template id: {id}"),
// then a non-empty `template_jinja`, then the format's default. A format
// without Liquid refuses a changed Liquid text that nothing else replaces.
Result<ChosenTemplate, TessilError> choose_template(const FormatSpec& format,
                                                    const TemplateRequest& request);

}  // namespace tessil::prompt
