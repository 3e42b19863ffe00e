// The public chat-template API over the Jinja engine in its compatible
// environment (engines/jinja/environment.hpp).
#include "tessil/chat_template.hpp"

#include "chat_template/engine_render.hpp"
#include "engines/jinja/jinja.hpp"

namespace tessil {
namespace {

// The engine gives the position as data too (0 when none applies).
ChatTemplateError to_error(jinja::Error&& e) {
  // The engine error is moved in, so its message and name are taken rather than copied; line and
  // column pass through unchanged, and 0 means no position applies.
  return ChatTemplateError{std::move(e.message), e.line, e.column, std::move(e.name)};
}

// Dereferences the shared parse without checking it, so `t` must hold a parsed template.
const jinja::Template& engine(const ChatTemplate& t) { return *t.parsed().engine; }

jinja::Environment environment_of(const ChatTemplateOptions& options) {
  // Options change only the pinned time; everything else comes from the engine's compatible setup.
  jinja::Environment env = jinja::Environment::compatible();
  env.pinned_time = options.pinned_time;
  return env;
}

}  // namespace

Result<ChatTemplate, ChatTemplateError> ChatTemplate::parse(std::string_view source,
                                                            const ChatTemplateOptions& options) {
  // The fixed name "chat_template.jinja" is the template name passed to the engine, which can come
  // back as the name in an error.
  auto parsed = jinja::parse(source, "chat_template.jinja", environment_of(options));
  if (!parsed) return unexpected(to_error(std::move(parsed.error())));
  // The parse is held as a shared const object, so copies of the resulting ChatTemplate share one
  // parse.
  return ChatTemplate(std::make_shared<const ParsedChatTemplate>(ParsedChatTemplate{std::move(*parsed)}));
}

Result<ChatTemplate, ChatTemplateError> ParsedChatTemplate::kept(std::string_view source,
                                                                 const ChatTemplateOptions& options) {
  // Same as parse(), but it goes through the engine's cache of recently used templates, so
  // repeated sources can skip parsing.
  auto parsed = jinja::parse_kept(source, "chat_template.jinja", environment_of(options));
  if (!parsed) return unexpected(to_error(std::move(parsed.error())));
  return ChatTemplate(std::make_shared<const ParsedChatTemplate>(ParsedChatTemplate{std::move(*parsed)}));
}

Result<std::string, ChatTemplateError> ChatTemplate::render(const nlohmann::ordered_json& context,
                                                            const JinjaLimits& limits) const {
  // Checked before rendering, so the error has no source position (0, 0). For example, an array
  // context gives "not array".
  if (!context.is_object())
    return unexpected(ChatTemplateError{"the context must be a JSON object, not " + std::string(context.type_name()), 0, 0, {}});
  auto out = jinja::render(engine(*this), context, jinja::limits_with(limits));
  if (!out) return unexpected(to_error(std::move(out.error())));
  return std::move(*out);
}

Result<std::string, ChatTemplateError> render_chat_template(std::string_view source,
                                                            const nlohmann::ordered_json& context,
                                                            const ChatTemplateOptions& options,
                                                            const JinjaLimits& limits) {
  // The one-call form uses the cached parse, so a host rendering the same source repeatedly does
  // not re-parse it.
  auto parsed = ParsedChatTemplate::kept(source, options);
  if (!parsed) return unexpected(std::move(parsed.error()));
  return parsed->render(context, limits);
}

namespace chat_template {

Result<std::string, ChatTemplateError> render_values(const ChatTemplate& t, const jinja::ContextBuilder& variables,
                                                     const JinjaLimits& limits) {
  // The variables come from the builder, so the JSON context is an empty object, built once and
  // reused by every call.
  static const nlohmann::ordered_json kEmpty = nlohmann::ordered_json::object();
  auto out = jinja::render(engine(t), kEmpty, variables, jinja::limits_with(limits));
  if (!out) return unexpected(to_error(std::move(out.error())));
  return std::move(*out);
}

bool reads_variable(const ChatTemplate& t, std::string_view name) noexcept {
  return jinja::reads_variable(engine(t), name);
}

std::optional<std::vector<std::string>> item_keys(const ChatTemplate& t, std::string_view name) {
  // Gives none when the template may need whole maps.
  return jinja::item_keys(engine(t), name);
}

}  // namespace chat_template
}  // namespace tessil
