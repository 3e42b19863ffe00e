#include "prompt/formats/formats.hpp"

#include <array>
#include <string>

#include "prompt/formats/embedded_templates.hpp"

namespace tessil::prompt {
namespace {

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
constexpr std::array<BuiltinTemplate, 3> kQrn5Templates{{
    {"qrn5", "qrn5.jinja"},
    {"qrn5-strict", "qrn5-strict.jinja"},
    {"qrn5-no-escape", "qrn5-no-escape.jinja"},
}};

// Indexed by Format.
constexpr std::array<FormatSpec, 3> kFormats{{
    {.format = Format::Qrn3,
     .liquid = true,
     .liquid_file = "qrn3.liquid",
     .jinja_templates = kQrn3Templates,
     .default_jinja_id = "qrn3-v1",
     .choose_first = false},
    {.format = Format::Qrn4,
     .liquid = true,
     .liquid_file = "qrn4.liquid",
     .jinja_templates = kQrn4Templates,
     .default_jinja_id = "qrn4-v1",
     .choose_first = false},
    {.format = Format::Qrn5,
     .liquid = false,
     .liquid_file = "qrn4.liquid",
     .jinja_templates = kQrn5Templates,
     .default_jinja_id = "qrn5",
     .choose_first = true},
}};

std::optional<std::string_view> find_builtin(const FormatSpec& format, std::string_view id) {
  for (const BuiltinTemplate& builtin : format.jinja_templates)
    if (builtin.id == id) return embedded_file(builtin.file);
  return std::nullopt;
}

}  // namespace

const FormatSpec& format_spec(Format format) noexcept { return kFormats[static_cast<std::size_t>(format)]; }

std::optional<std::string_view> builtin_jinja_template(Format format, std::string_view id) {
  return find_builtin(format_spec(format), id);
}

Result<ChosenTemplate, TessilError> choose_template(const FormatSpec& format,
                                                    const TemplateRequest& request) {
  if (!request.use_jinja) {
    if (format.liquid) return ChosenTemplate{Engine::Liquid, request.liquid_template};
    // qrn5 renders only with Jinja. A caller who changed the Liquid template
    // but chose no Jinja template expects their text to be used; say so
    // instead of silently ignoring it.
    if (request.liquid_template != embedded_file(format.liquid_file) && !request.template_id &&
        request.template_jinja.empty())
      return unexpected(TessilError::validation(
          "QRN5 does not support liquid templates; use template_jinja or template_id instead"));
  }
  if (request.template_id) {
    auto text = find_builtin(format, *request.template_id);
    if (!text)
      return unexpected(TessilError::validation("unknown template id: " + std::string(*request.template_id)));
    return ChosenTemplate{Engine::Jinja, *text};
  }
  if (!request.template_jinja.empty()) return ChosenTemplate{Engine::Jinja, request.template_jinja};
  auto text = find_builtin(format, format.default_jinja_id);
  if (!text)
    return unexpected(
        TessilError::jinja("built-in template " + std::string(format.default_jinja_id) + " is missing"));
  return ChosenTemplate{Engine::Jinja, *text};
}

}  // namespace tessil::prompt
