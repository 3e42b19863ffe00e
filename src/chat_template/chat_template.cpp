// The public chat-template API over the Jinja engine in its compatible
// environment (engines/jinja/environment.hpp).
#include "tessil/chat_template.hpp"

#include "chat_template/engine_render.hpp"
#include "engines/jinja/jinja.hpp"

namespace tessil {
namespace {

// The engine ends a message with " (line N)" when a line applies.
ChatTemplateError to_error(std::string message) {
  ChatTemplateError e{std::move(message), 0};
  const std::string_view m = e.message;
  constexpr std::string_view kOpen = " (line ";
  if (!m.empty() && m.back() == ')') {
    const std::size_t at = m.rfind(kOpen);
    if (at != std::string_view::npos) {
      int line = 0;
      bool digits = at + kOpen.size() < m.size() - 1;
      for (std::size_t i = at + kOpen.size(); i + 1 < m.size() && digits; ++i) {
        if (m[i] < '0' || m[i] > '9' || line > 100'000'000) digits = false;
        else line = line * 10 + (m[i] - '0');
      }
      if (digits) e.line = line;
    }
  }
  return e;
}

const jinja::Template& engine(const ChatTemplate& t) {
  return *static_cast<const jinja::Template*>(t.engine_template().get());
}

}  // namespace

Result<ChatTemplate, ChatTemplateError> ChatTemplate::parse(std::string_view source,
                                                            const ChatTemplateOptions& options) {
  jinja::Environment env = jinja::Environment::compatible();
  env.pinned_time = options.pinned_time;
  auto parsed = jinja::parse(source, "chat_template.jinja", env);
  if (!parsed) return unexpected(to_error(std::move(parsed.error().message)));
  return ChatTemplate(std::static_pointer_cast<const void>(std::move(*parsed)));
}

Result<std::string, ChatTemplateError> ChatTemplate::render(const nlohmann::ordered_json& context) const {
  if (!context.is_object())
    return unexpected(ChatTemplateError{"the context must be a JSON object, not " + std::string(context.type_name()), 0});
  auto out = jinja::render(engine(*this), context);
  if (!out) return unexpected(to_error(std::move(out.error().message)));
  return std::move(*out);
}

Result<std::string, ChatTemplateError> render_chat_template(std::string_view source,
                                                            const nlohmann::ordered_json& context,
                                                            const ChatTemplateOptions& options) {
  auto parsed = ChatTemplate::parse(source, options);
  if (!parsed) return unexpected(std::move(parsed.error()));
  return parsed->render(context);
}

namespace chat_template {

Result<std::string, ChatTemplateError> render_values(const ChatTemplate& t, const jinja::Bindings& variables) {
  static const nlohmann::ordered_json kEmpty = nlohmann::ordered_json::object();
  auto out = jinja::render(engine(t), kEmpty, variables);
  if (!out) return unexpected(to_error(std::move(out.error().message)));
  return std::move(*out);
}

}  // namespace chat_template
}  // namespace tessil
