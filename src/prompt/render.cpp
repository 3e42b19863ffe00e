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
#include "prompt/formats/formats.hpp"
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

template <class Options>
prompt::TemplateRequest template_request(const Options& o) {
  return {.use_jinja = o.use_jinja,
          .liquid_template = o.template_,
          .template_id = o.template_id ? std::optional<std::string_view>(*o.template_id) : std::nullopt,
          .template_jinja = o.template_jinja};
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

  auto chosen = prompt::choose_template(prompt::format_spec(prompt::Format::Qrn3), template_request(o));
  if (!chosen) return unexpected(std::move(chosen.error()));
  std::optional<bool> enable_citations;
  if (o.citation_quality != CitationQuality::Off) enable_citations = true;
  return prompt::render_jinja_path({
      .format = prompt::Format::Qrn3,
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
      .source = chosen->source,
  });
}

namespace {

// What render_qrn5 decides for itself instead of reading it from the options,
// so that it need not copy them.
struct Qrn4Route {
  prompt::Format format;
  bool raw_tool_strings;
  const char* default_false_field;
};

Result<std::string, TessilError> render_qrn4_route(const RenderQrn4Options& o, const Qrn4Route& route) {
  const prompt::FormatSpec& format = prompt::format_spec(route.format);
  // A format that decides its template up front reports a refused choice
  // before the conversation is looked at.
  std::optional<Result<prompt::ChosenTemplate, TessilError>> chosen;
  if (format.choose_first) {
    chosen = prompt::choose_template(format, template_request(o));
    if (!*chosen) return unexpected(std::move(chosen->error()));
  }
  const bool use_jinja = o.use_jinja || !format.liquid;
  std::optional<jinja::Bindings> values;  // as in render_qrn3
  if (use_jinja) values.emplace();
  auto built = prompt::build_qrn4_context(o, {.values = values ? &*values : nullptr,
                                                  .raw_tool_strings = route.raw_tool_strings,
                                                  .default_false_field = route.default_false_field});
  if (!built) return unexpected(std::move(built.error()));
  if (!use_jinja) {
    auto rendered = render_liquid(o.template_, *built, o.additional_template_fields);
    json::release_json(*built);
    return rendered;
  }

  if (!chosen) chosen = prompt::choose_template(format, template_request(o));
  if (!*chosen) return unexpected(std::move(chosen->error()));
  return prompt::render_jinja_path({
      .format = route.format,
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
      .source = (*chosen)->source,
  });
}

}  // namespace

Result<std::string, TessilError> render_qrn4(const RenderQrn4Options& o) {
  return render_qrn4_route(o, {.format = prompt::Format::Qrn4,
                               .raw_tool_strings = o.raw_tool_strings,
                               .default_false_field = nullptr});
}

Result<std::string, TessilError> render_qrn5(const RenderQrn4Options& o) {
  // Tool names and descriptions go in raw: the qrn5 templates encode them.
  return render_qrn4_route(o, {.format = prompt::Format::Qrn5,
                               .raw_tool_strings = true,
                               .default_false_field = "json_tool_results"});
}

}  // namespace tessil
