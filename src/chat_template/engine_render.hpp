// Rendering a chat template with variables built directly as engine values
// (for hosts that convert their own data without going through JSON).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/jinja/jinja.hpp"
#include "tessil/chat_template.hpp"

namespace tessil {

// The engine's parse behind a ChatTemplate.
struct ParsedChatTemplate {
  std::shared_ptr<const jinja::Template> engine;

  // ChatTemplate::parse through the engine's cache of recently used
  // templates (jinja::parse_kept): the one-call forms of every host.
  static Result<ChatTemplate, ChatTemplateError> kept(std::string_view source, const ChatTemplateOptions& options);
};

}  // namespace tessil

namespace tessil::chat_template {

// `variables` (jinja::ContextBuilder) are the template's top-level
// variables; they must outlive the call. `limits` as ChatTemplate::render.
Result<std::string, ChatTemplateError> render_values(const ChatTemplate& t, const jinja::ContextBuilder& variables,
                                                     const JinjaLimits& limits = {});

// Whether `t` could read the top-level variable `name` (a value under any
// other name is never looked at, so a host need not convert it).
bool reads_variable(const ChatTemplate& t, std::string_view name) noexcept;

// The keys the template can read from each map in the top-level list `name`
// (jinja::item_keys); none when it may need whole maps.
std::optional<std::vector<std::string>> item_keys(const ChatTemplate& t, std::string_view name);

}  // namespace tessil::chat_template
