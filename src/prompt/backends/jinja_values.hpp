// The Jinja context's lists built straight into engine values.
//
// The same values as the JSON of the reference conversion (tests/prompt/
// jinja_inputs.hpp) would become inside the
// engine (the messages of to_jinja_messages applied to the prepared template
// messages, to_jinja_tools, to_jinja_documents), with the same first error:
// validation errors of the walk first, then conversion errors in message
// order. But there is no JSON to build, convert and free again, and tool
// calls and results are not written as JSON text only to be parsed back.
// The values live in the builder, which keeps what they need;
// the request they were built from must outlive the builder too (values
// borrow its strings).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/jinja/jinja.hpp"
#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"
#include "prompt/conversation/prepare.hpp"
#include "prompt/conversation/special_tokens.hpp"

namespace tessil::prompt {

// The converted messages of a prepared conversation (its texts are taken).
Result<jinja::ContextBuilder::Item, TessilError> jinja_message_values(PreparedConversation&& conversation,
                                                       const SpecialTokenEscaper& escaper,
                                                       bool raw_tool_strings, jinja::ContextBuilder& values);

// prepare_conversation, then the above.
Result<jinja::ContextBuilder::Item, TessilError> prepare_jinja_message_values(const std::vector<Message>& messages,
                                                               bool documents_present,
                                                               const SpecialTokenEscaper& escaper,
                                                               bool raw_tool_strings,
                                                               jinja::ContextBuilder& values);

jinja::ContextBuilder::Item jinja_tool_values(const std::vector<Tool>& tools, bool raw_tool_strings,
                               jinja::ContextBuilder& values);

jinja::ContextBuilder::Item jinja_document_values(const std::vector<Json>& documents,
                                   const SpecialTokenEscaper& escaper, jinja::ContextBuilder& values);

// A tool name or description as the templates get it: JSON-string-escaped
// unless `raw_tool_strings`.
std::string tool_string(const std::string& text, bool raw_tool_strings);

// A prepared tool-call text, e.g. {"tool_call_id": "1", "tool_name": "search",
// "parameters": {...}}, as a chat-completions tool call; the route for a call
// whose values only the JSON parser can judge. Fails with Json when the text
// is not a JSON object.
Result<Json, TessilError> convert_tool_call(std::string_view text, bool raw_tool_strings);

}  // namespace tessil::prompt
