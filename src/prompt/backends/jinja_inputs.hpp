// Conversion of the prepared request into the shapes the Jinja templates are
// written against: chat-completions messages (assistant tool calls with an
// `id` and a `function`, one `tool` message per tool result), function tools
// and plain document objects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"
#include "prompt/conversation/special_tokens.hpp"

namespace tessil::prompt {

struct JinjaInputs {
  Json messages = Json::array();
  Json tools = Json::array();
  Json documents = Json::array();
};

// `template_messages` are the prepared template messages (an array; see
// prepare.hpp). Tool names and descriptions are JSON-string-escaped unless
// `raw_tool_strings` (templates that encode them with `tojson` want them
// raw); every key and string of the documents goes through `escaper`.
//
// Fails with ErrorKind::Json when a tool-call text or a tool document is not
// valid JSON (or a tool call is not an object), and with ErrorKind::Validation
// for malformed tool results. The first error ends the conversion.
Result<JinjaInputs, TessilError> to_jinja_inputs(Json template_messages,
                                                 const std::vector<Tool>& tools,
                                                 const std::vector<Json>& documents,
                                                 const SpecialTokenEscaper& escaper,
                                                 bool raw_tool_strings);

// The message part of to_jinja_inputs on its own. Takes the messages by value
// so that a caller done with them can move them in and save a deep copy.
Result<Json, TessilError> to_jinja_messages(Json template_messages, bool raw_tool_strings);

// The tool part of to_jinja_inputs on its own.
Json to_jinja_tools(const std::vector<Tool>& tools, bool raw_tool_strings);

// The document part of to_jinja_inputs on its own.
Json to_jinja_documents(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper);

// Pieces of the conversion shared with jinja_values.hpp.

// A tool name or description as the templates get it.
std::string tool_string(const std::string& text, bool raw_tool_strings);

// A prepared tool-call text, e.g. {"tool_call_id": "1", "tool_name": "search",
// "parameters": {...}}, as a chat-completions tool call.
Result<Json, TessilError> convert_tool_call(std::string_view text, bool raw_tool_strings);

}  // namespace tessil::prompt
