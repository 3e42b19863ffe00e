// A chat-completions request body made ready for the backend: read for the
// served format, checked (model, stream, the numeric fields the gateway
// bounds), rendered, and turned into the backend's request body. Choosing
// and reading the format happens here and nowhere else in the gateway.
#pragma once

#include <string>
#include <variant>

#include "serve/serve.hpp"
#include "tessil/chat_completions.hpp"

namespace tessil::serve {

struct PreparedChat {
  ChatRequest request;
  std::string backend_body;
  bool streamed = false;
  bool include_usage = false;
};

// An answer that ends a request before the backend is asked.
struct ErrorAnswer {
  int status = 400;
  std::string body;  // the error shape of errors.hpp
};

// `model` is the served model's name.
std::variant<PreparedChat, ErrorAnswer> prepare_chat(const ServeSettings& settings, const std::string& model,
                                                     const std::string& body);

}  // namespace tessil::serve
