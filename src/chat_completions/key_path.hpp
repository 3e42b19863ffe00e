// Where in a chat-completions request a value sits, for error messages:
// "`messages[2].tool_calls[0].function.arguments`: not JSON text: ...".
// Internal to the chat component.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"

namespace tessil::chat {

class Path {
 public:
  static Path root(std::string_view key) { return Path(std::string(key)); }
  Path key(std::string_view k) const { return Path(text_ + "." + std::string(k)); }
  Path index(std::size_t i) const { return Path(text_ + "[" + std::to_string(i) + "]"); }
  const std::string& text() const noexcept { return text_; }

 private:
  explicit Path(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A read step's outcome: nothing, or the error that ends the read.
using Issue = std::optional<TessilError>;

inline Issue issue(const Path& at, std::string_view reason) {
  std::string message = "`" + at.text() + "`: ";
  message += reason;
  return TessilError::json(std::move(message));
}

// A JSON value of the wanted kind, or an issue naming the key.
inline Issue expect_string(const Json& v, const Path& path) {
  if (!v.is_string()) return issue(path, "expected a string");
  return {};
}

inline Issue expect_object(const Json& v, const Path& path) {
  if (!v.is_object()) return issue(path, "expected an object");
  return {};
}

}  // namespace tessil::chat
