// The render driver: read the request, prepare the conversation, choose the
// template, render it with the chosen engine's backend. Nothing else happens
// here; each stage lives in its own folder.
#include "tessil/render.hpp"

#include <optional>
#include <utility>

#include "prompt/backends/jinja_backend.hpp"
#include "prompt/backends/liquid_backend.hpp"
#include "prompt/conversation/prepare.hpp"
#include "prompt/driver.hpp"
#include "prompt/formats/embedded_templates.hpp"
#include "prompt/formats/formats.hpp"
#include "prompt/request/request.hpp"

namespace tessil::prompt {

Result<std::string, TessilError> render_request(const Request& request, JinjaObserver* observer) {
  const prompt::FormatEntry& format = prompt::format_entry(request.format);
  std::optional<prompt::ChosenTemplate> chosen;
  auto choose = [&]() -> Result<void, TessilError> {
    auto c = prompt::choose_template(format, request.templates);
    if (!c) return unexpected(std::move(c.error()));
    chosen = *c;
    return {};
  };
  // A format that decides its template up front reports a refused choice
  // before the conversation is looked at.
  if (format.choose_first)
    if (auto c = choose(); !c) return unexpected(std::move(c.error()));

  const prompt::SpecialTokenEscaper escaper(request.escaped_special_tokens);
  auto conversation = prompt::prepare_conversation(request.messages, !request.documents.empty(), escaper,
                                                   !format.refuses_multipart);
  if (!conversation) return unexpected(std::move(conversation.error()));

  if (prompt::engine_for(format, request.templates) == prompt::Engine::Liquid) {
    if (!chosen)
      if (auto c = choose(); !c) return unexpected(std::move(c.error()));
    return prompt::render_liquid(format, request, std::move(*conversation), chosen->source);
  }
  // The conversion of the conversation reports its errors before a refused
  // template choice, as qrn3 and qrn4 always have.
  prompt::JinjaContext context(format, request, observer);
  const std::string_view source = chosen ? chosen->source : std::string_view{};
  if (auto built = context.build(std::move(*conversation), source); !built)
    return unexpected(std::move(built.error()));
  if (!chosen)
    if (auto c = choose(); !c) return unexpected(std::move(c.error()));
  // The qrn5 built-in templates have no place for a response prefix; a
  // caller's own template may read the variable.
  if (request.format == Format::Qrn5 && request.qrn4 && request.qrn4->response_prefix &&
      (request.templates.template_id || request.templates.template_jinja.empty()))
    prompt::warn_ignored_option("response_prefix", "the qrn5 built-in templates do not read it");
  return context.render(chosen->source);
}

}  // namespace tessil::prompt

namespace tessil {

namespace {

std::string_view embedded_or_empty(std::string_view name) noexcept {
  const auto text = prompt::embedded_file(name);
  return text ? *text : std::string_view();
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
  return prompt::render_request(prompt::read_request(o));
}

Result<std::string, TessilError> render_qrn4(const RenderQrn4Options& o) {
  return prompt::render_request(prompt::read_request(o, prompt::Format::Qrn4));
}

Result<std::string, TessilError> render_qrn5(const RenderQrn4Options& o) {
  return prompt::render_request(prompt::read_request(o, prompt::Format::Qrn5));
}

}  // namespace tessil
