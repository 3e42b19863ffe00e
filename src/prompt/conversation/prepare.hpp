// Preparing a chat request for the templates: template messages, template
// tools and document texts, all plain JSON values. Every validation rule of
// the request model is enforced here, during the one walk over the messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"
#include "prompt/conversation/special_tokens.hpp"

namespace tessil::prompt {

// Receives the messages from the walk, in message order, once it has
// validated, numbered and escaped them; each sink builds the shape one kind of
// template reads. The walk stops at the first invalid message: the sink may
// then hold a partial result, which its owner drops.
class PreparedMessageSink {
 public:
  virtual ~PreparedMessageSink() = default;

  // A message of any role but tool. `role` is the upper-case template role
  // ("SYSTEM", "USER", "CHATBOT", "UNKNOWN"); the counts give room to reserve.
  virtual void begin_turn(std::string_view role, std::size_t content_items,
                          std::size_t tool_calls) = 0;
  // One content item of the turn: `type` "text", "thinking" or "image" and
  // the text that stands for it (escaped, citation tags written in).
  virtual void add_content(std::string_view type, std::string data) = 0;
  // One tool call of the turn, after all its content: its index and its
  // parsed parameters.
  virtual void add_tool_call(std::uint64_t index, const ToolCall& call, Json parameters) = 0;
  virtual void end_turn() = 0;

  // A tool message with `items` results of call `index`. Consecutive tool
  // messages form one tool turn: `continues_tool_turn` is true when the
  // message before this one was a tool message too.
  virtual void begin_tool_results(std::uint64_t index, std::size_t items, bool continues_tool_turn) = 0;
  // One content item of that tool message, already checked (every item
  // passed to tool_result_text below is valid).
  virtual void add_tool_result(const Content& item) = 0;
};

// The walk over the messages that every sink shares; fails with the first
// validation (or tool-call parameter) error.
Result<void, TessilError> walk_messages(const std::vector<Message>& messages, bool documents_present,
                                        const SpecialTokenEscaper& escaper,
                                        PreparedMessageSink& sink);

// Template messages: one object per rendered turn, keys in this order:
//   role          "SYSTEM" | "USER" | "CHATBOT" | "TOOL" | "UNKNOWN"
//   tool_calls    [JSON text of {"tool_call_id": "<index>", "tool_name", "parameters"}]
//   content       [{"type": "text"|"thinking"|"image", "data": string}]
//   tool_results  [{"tool_call_id": <index>, "documents": [JSON text per result]}]
// Consecutive tool messages merge into one TOOL turn. Tool-call indices start
// at 1 when `documents_present` (index 0 presents the documents).
Result<Json, TessilError> prepare_template_messages(const std::vector<Message>& messages,
                                                    bool documents_present,
                                                    const SpecialTokenEscaper& escaper);

// [{"name", "definition": {"description", "json_schema"}}]: name and
// description as JSON string bodies, the schema as Python-style JSON. Tools
// are never escaped.
Json prepare_template_tools(const std::vector<Tool>& tools);

// One Python-style JSON text per document, keys and strings escaped.
Json prepare_document_texts(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper);

// The JSON text by which a tool call appears in the prompt.
std::string tool_call_text(std::uint64_t index, std::string_view name, const Json& parameters);

// The JSON text by which one content item of a tool message appears among
// the results. The item must have passed the walk's checks.
std::string tool_result_text(const Content& item, const SpecialTokenEscaper& escaper);

// True when a top-level content item of some message is a multipart item.
bool has_top_level_multipart(const std::vector<Message>& messages) noexcept;

}  // namespace tessil::prompt
