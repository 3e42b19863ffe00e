// Error bodies in the chat-completions shape.
#include "serve/errors.hpp"

#include "tessil/chat.hpp"

namespace tessil::serve {

std::string error_body(std::string_view message, std::string_view type, std::string_view code,
                       std::string_view param) {
  Json e = {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}};
  if (!param.empty()) e["param"] = param;
  if (!code.empty()) e["code"] = code;
  // Replacement, not an exception, for bytes that are not UTF-8 (a backend's
  // error text is quoted as received).
  return Json{{"error", std::move(e)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_event(std::string_view message, std::string_view type, std::string_view code) {
  return "data: " + error_body(message, type, code) + "\n\n";
}

}  // namespace tessil::serve
