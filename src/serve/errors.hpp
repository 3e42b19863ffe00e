// Error bodies in the chat-completions shape:
// {"error": {"message", "type", "param", "code"}}.
#pragma once

#include <string>
#include <string_view>

namespace tessil::serve {

// JSON text of an error object; `param` empty: null.
std::string error_body(std::string_view message, std::string_view type, std::string_view code = {},
                       std::string_view param = {});

// The server-sent event that ends a stream that failed after it started.
std::string error_event(std::string_view message, std::string_view type, std::string_view code = {});

}  // namespace tessil::serve
