// Chat templates of any model: renders the Jinja chat template that an open
// model ships with exactly as the common Python tooling renders it (Python
// Jinja2's immutable sandbox with trim_blocks, lstrip_blocks and loop
// controls, json.dumps as `tojson`, raise_exception, strftime_now and the
// {% generation %} block; see docs/engines.md, "The two environments").
//
// A ChatTemplate is parsed once and immutable: it may be kept, copied
// (cheaply: copies share the parse) and rendered from several threads at
// once. Errors are values; nothing here throws. Every render is bounded in
// memory and time by the engine's limits, the same defaults as on the
// Quorin path; a caller may set them per render (JinjaLimits), and a render
// over one fails with an error naming it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessil/jinja_limits.hpp"
#include "tessil/result.hpp"

namespace tessil {

struct ChatTemplateError {
  // The whole text, with " (line N)" at the end when a line applies; a
  // template's raise_exception(message) gives exactly its message.
  std::string message;
  int line = 0;      // 0: no line applies
  int column = 0;    // in characters, from 1; 0 when unknown
  std::string name;  // the template's name ("chat_template.jinja")
};

struct ChatTemplateOptions {
  // When set, strftime_now formats this instant (seconds since the epoch,
  // in the local time zone) instead of the current time, so that output can
  // be reproduced.
  std::optional<std::int64_t> pinned_time;
};

// A template's parse: owned by the library, which alone defines it.
struct ParsedChatTemplate;

class ChatTemplate {
 public:
  // Parses `source` (a failure to parse is an error with its line).
  static Result<ChatTemplate, ChatTemplateError> parse(std::string_view source,
                                                       const ChatTemplateOptions& options = {});

  // Renders with `context`, a JSON object whose keys are the template's
  // top-level variables (messages, tools, add_generation_prompt,
  // bos_token...). Anything but an object is an error. `limits` bound this
  // render (unset fields keep the defaults).
  Result<std::string, ChatTemplateError> render(const nlohmann::ordered_json& context,
                                                const JinjaLimits& limits = {}) const;

  // The parse, for the library's own hosts (opaque to everyone else).
  const ParsedChatTemplate& parsed() const noexcept { return *parsed_; }

 private:
  friend struct ParsedChatTemplate;  // which makes the kept parses of the one-call form
  explicit ChatTemplate(std::shared_ptr<const ParsedChatTemplate> parsed) : parsed_(std::move(parsed)) {}
  std::shared_ptr<const ParsedChatTemplate> parsed_;
};

// Parse and render in one call. The parse is kept in the process's bounded
// cache of recently used templates (16 texts, 1 MiB of text in all, shared
// with the Quorin renders' callers' templates), keyed by the text and the
// options, so a text met again is not parsed again; a kept ChatTemplate
// remains the way to hold one template explicitly.
Result<std::string, ChatTemplateError> render_chat_template(std::string_view source,
                                                            const nlohmann::ordered_json& context,
                                                            const ChatTemplateOptions& options = {},
                                                            const JinjaLimits& limits = {});

}  // namespace tessil
