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
#include "templating/special_tokens.hpp"

namespace tessil::templating {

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

// True when a top-level content item of some message is a multipart item.
bool has_top_level_multipart(const std::vector<Message>& messages) noexcept;

}  // namespace tessil::templating
