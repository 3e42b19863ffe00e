// Rendering a chat template with variables built directly as engine values
// (for hosts that convert their own data without going through JSON).
#pragma once

#include <string>

#include "engines/jinja/bindings.hpp"
#include "tessil/chat_template.hpp"

namespace tessil::chat_template {

// `variables` (engines/jinja/bindings.hpp) are the template's top-level
// variables; they must outlive the call.
Result<std::string, ChatTemplateError> render_values(const ChatTemplate& t, const jinja::Bindings& variables);

}  // namespace tessil::chat_template
