// The render drivers: prepare the request, build the template context, choose
// the engine and template, render.
#include "tessil/render.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "engines/jinja/bindings.hpp"
#include "engines/liquid/liquid.hpp"
#include "prompt/formats/embedded_templates.hpp"
#include "prompt/backends/jinja_path.hpp"
#include "json/json_storage.hpp"
#include "prompt/backends/liquid_context.hpp"

namespace tessil {

namespace {

std::string_view embedded_or_empty(std::string_view name) noexcept {
  const auto text = prompt::embedded_file(name);
  return text ? *text : std::string_view();
}

Result<std::string, TessilError> render_liquid(std::string_view source, const Json& context,
                                               const Json& caller_fields) {
  // The Liquid engine holds integers as signed 64-bit values; only caller
  // fields can carry larger ones.
  if (auto bad = prompt::find_unrepresentable_number(caller_fields))
    return unexpected(TessilError::liquid("number out of range for templates: " + *bad));
  auto rendered = liquid::render(source, context);
  if (!rendered) return unexpected(TessilError::liquid(std::move(rendered.error().message)));
  return std::move(*rendered);
}

}  // namespace

std::string_view builtin_qrn3_liquid_template() noexcept {
  static const std::string_view text = embedded_or_empty("qrn3.liquid");
  return text;
}

std::string_view builtin_qrn4_liquid_template() noexcept {
  static const std::string_view text = embedded_or_empty("qrn4.liquid");
  return text;
}

Result<std::string, TessilError> render_qrn3(const RenderQrn3Options& o) {
  // The Jinja path's lists, built as engine values; they live until the
  // render is over.
  std::optional<jinja::Bindings> values;
  if (o.use_jinja) values.emplace();
  auto built = prompt::build_qrn3_context(
      o, {.values = values ? &*values : nullptr, .raw_tool_strings = false});
  if (!built) return unexpected(std::move(built.error()));
  if (!o.use_jinja) {
    auto rendered = render_liquid(o.template_, *built, o.additional_template_fields);
    json::release_json(*built);
    return rendered;
  }

  std::optional<bool> enable_citations;
  if (o.citation_quality != CitationQuality::Off) enable_citations = true;
  return prompt::render_jinja_path({
      .family = prompt::JinjaFamily::Qrn3,
      .available_tools = o.available_tools,
      .documents = o.documents,
      .escaped_special_tokens = o.escaped_special_tokens,
      .raw_tool_strings = false,
      .context = std::move(*built),
      .values = *values,
      .reasoning_type = o.reasoning_type,
      .json_mode = o.json_mode,
      .json_schema = o.json_schema,
      .enable_citations = enable_citations,
      .template_id = o.template_id,
      .template_jinja = o.template_jinja,
      .limits = o.jinja_limits,
  });
}

namespace {

// What render_qrn5 decides for itself instead of reading it from the options,
// so that it need not copy them.
struct Qrn4Route {
  bool use_jinja;
  bool raw_tool_strings;
  std::optional<std::string_view> template_id;
  std::string_view template_jinja;
  const char* default_false_field;
};

Result<std::string, TessilError> render_qrn4_route(const RenderQrn4Options& o, const Qrn4Route& route) {
  std::optional<jinja::Bindings> values;  // as in render_qrn3
  if (route.use_jinja) values.emplace();
  auto built = prompt::build_qrn4_context(o, {.values = values ? &*values : nullptr,
                                                  .raw_tool_strings = route.raw_tool_strings,
                                                  .default_false_field = route.default_false_field});
  if (!built) return unexpected(std::move(built.error()));
  if (!route.use_jinja) {
    auto rendered = render_liquid(o.template_, *built, o.additional_template_fields);
    json::release_json(*built);
    return rendered;
  }

  return prompt::render_jinja_path({
      .family = prompt::JinjaFamily::Qrn4,
      .available_tools = o.available_tools,
      .documents = o.documents,
      .escaped_special_tokens = o.escaped_special_tokens,
      .raw_tool_strings = route.raw_tool_strings,
      .context = std::move(*built),
      .values = *values,
      .reasoning_type = o.reasoning_type,
      .json_mode = o.json_mode,
      .json_schema = o.json_schema,
      .enable_citations = o.grounding == Grounding::Enabled,
      .template_id = route.template_id,
      .template_jinja = route.template_jinja,
      .limits = o.jinja_limits,
  });
}

}  // namespace

Result<std::string, TessilError> render_qrn4(const RenderQrn4Options& o) {
  return render_qrn4_route(o, {.use_jinja = o.use_jinja,
                               .raw_tool_strings = o.raw_tool_strings,
                               .template_id = o.template_id,
                               .template_jinja = o.template_jinja,
                               .default_false_field = nullptr});
}

Result<std::string, TessilError> render_qrn5(const RenderQrn4Options& o) {
  // A caller who changed the Liquid template but chose no Jinja template
  // expects their text to be used; say so instead of silently ignoring it.
  if (!o.use_jinja && o.template_ != builtin_qrn4_liquid_template() && !o.template_id &&
      o.template_jinja.empty())
    return unexpected(TessilError::validation(
        "QRN5 does not support liquid templates; use template_jinja or template_id instead"));

  // Always the Jinja path with raw tool strings; the template is chosen here
  // among the qrn5 ones and handed over as text.
  Qrn4Route route{.use_jinja = true,
                  .raw_tool_strings = true,
                  .template_id = std::nullopt,
                  .template_jinja = o.template_jinja,
                  .default_false_field = "json_tool_results"};
  using prompt::JinjaFamily;
  if (o.template_id) {
    const auto text = prompt::builtin_jinja_template(JinjaFamily::Qrn5, *o.template_id);
    if (!text) return unexpected(TessilError::validation("unknown template id: " + *o.template_id));
    route.template_jinja = *text;
  } else if (o.template_jinja.empty()) {
    const auto id = prompt::default_jinja_template_id(JinjaFamily::Qrn5);
    const auto text = prompt::builtin_jinja_template(JinjaFamily::Qrn5, id);
    if (!text)
      return unexpected(TessilError::jinja("built-in template " + std::string(id) + " is missing"));
    route.template_jinja = *text;
  }
  return render_qrn4_route(o, route);
}

}  // namespace tessil
