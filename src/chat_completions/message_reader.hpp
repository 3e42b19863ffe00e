// Reading one message of a chat-completions request. Internal to the chat
// component (request_reader.cpp reads the request around it).
#pragma once

#include <optional>
#include <string>

#include "chat_completions/key_path.hpp"
#include "tessil/chat.hpp"

namespace tessil::chat {

// What message reading needs from the rest of the request.
struct MessageReading {
  // The text image parts become; without it an image part is refused.
  std::optional<std::string> image_placeholder;
};

// Reads `m` (at `at`) into `out`; the issue names the key and why.
Issue read_message(const MessageReading& reading, const Json& m, const Path& at, Message& out);

}  // namespace tessil::chat
