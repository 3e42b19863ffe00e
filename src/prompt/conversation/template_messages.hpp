// The prepared conversation as template messages, the JSON the Liquid
// templates read (and the input of the reference conversion to the Jinja
// shapes). One object per turn, keys in this order:
//   role          "SYSTEM" | "USER" | "CHATBOT" | "TOOL" | "UNKNOWN"
//   tool_calls    [JSON text of {"tool_call_id": "<index>", "tool_name", "parameters"}]
//   content       [{"type": "text"|"thinking"|"image", "data": string}]
//   tool_results  [{"tool_call_id": <index>, "documents": [JSON text per result]}]
#pragma once

#include <vector>

#include "prompt/conversation/prepare.hpp"
#include "prompt/conversation/special_tokens.hpp"
#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil::prompt {

// Takes the conversation's texts (moved, not copied).
Json template_messages(PreparedConversation&& conversation, const SpecialTokenEscaper& escaper);

// prepare_conversation, then the above.
Result<Json, TessilError> prepare_template_messages(const std::vector<Message>& messages,
                                                    bool documents_present,
                                                    const SpecialTokenEscaper& escaper);

}  // namespace tessil::prompt
