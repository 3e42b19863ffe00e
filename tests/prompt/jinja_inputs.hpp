// The reference conversion of the prepared request into the shapes the Jinja
// templates are written against, as JSON (the library builds the same shapes
// straight as engine values, src/prompt/backends/jinja_values.hpp; tests
// compare the two, and hand this JSON to Jinja2): chat-completions messages (assistant tool calls with an
// `id` and a `function`, one `tool` message per tool result), function tools
// and plain document objects.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"
#include "json/json_input.hpp"
#include "json/json_storage.hpp"
#include "json/json_text.hpp"
#include "prompt/backends/jinja_values.hpp"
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

}  // namespace tessil::prompt

namespace tessil::prompt {

namespace jinja_inputs_detail {

constexpr std::string_view kBadToolCallId = "Invalid tool call id in results during jinja conversion";
constexpr std::string_view kBadResultDocuments =
    "Invalid tool result documents during jinja conversion";
constexpr std::string_view kBadToolDocument = "Invalid tool document format during jinja conversion";

inline bool equals_ascii_lower(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

inline const Json* find_key(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The shapes the templates read.

// {"id", "type": "function", "function": {"name", "arguments"}}
inline Json jinja_tool_call(Json id, std::string name, Json arguments) {
  Json function = json::object_with_capacity(2);
  function["name"] = std::move(name);
  function["arguments"] = std::move(arguments);
  Json converted = json::object_with_capacity(3);
  converted["id"] = std::move(id);
  converted["type"] = "function";
  converted["function"] = std::move(function);
  return converted;
}

// {"role": "tool", "tool_call_id", "content": []}
inline Json jinja_tool_message(std::int64_t tool_call_id, std::size_t items) {
  Json message = json::object_with_capacity(3);
  message["role"] = "tool";
  message["tool_call_id"] = tool_call_id;
  message["content"] = json::array_with_capacity(items);
  return message;
}

// {"type": "document", "document": {"data"}}: one tool result.
inline Json jinja_tool_document(Json data) {
  Json holder = json::object_with_capacity(1);
  holder["data"] = std::move(data);
  Json item = json::object_with_capacity(2);
  item["type"] = "document";
  item["document"] = std::move(holder);
  return item;
}

inline bool fits_int64(const Json& value) noexcept {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return value.is_number_integer();
}

// One tool result entry {tool_call_id, documents: [JSON text...]} as a tool
// message holding one document item per result.
inline Result<Json, TessilError> convert_tool_result(const Json& entry) {
  const Json* id = entry.is_object() ? find_key(entry, "tool_call_id") : nullptr;
  if (id == nullptr || !fits_int64(*id))
    return unexpected(TessilError::validation(std::string(kBadToolCallId)));
  const Json* documents = find_key(entry, "documents");
  if (documents == nullptr || !documents->is_array())
    return unexpected(TessilError::validation(std::string(kBadResultDocuments)));

  Json message = jinja_tool_message(id->get<std::int64_t>(), documents->size());
  Json& content = message["content"];
  for (const Json& document : *documents) {
    if (!document.is_string() || document.get_ref<const std::string&>().empty())
      return unexpected(TessilError::validation(std::string(kBadToolDocument)));
    auto data = json::parse_json_text(document.get_ref<const std::string&>());
    if (!data) return unexpected(std::move(data.error()));
    content.push_back(jinja_tool_document(std::move(*data)));
  }
  return message;
}

// Content items gain a key named after their type holding their data, so a
// template can read `item.text`, `item.thinking` or `item.image`.
inline void extend_content_items(Json& content, bool has_tool_calls) {
  bool first = true;
  for (Json& item : content) {
    const bool is_first = std::exchange(first, false);
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type == item.end()) continue;
    std::string key = type->is_string() ? type->get<std::string>() : std::string();
    // The text that opens a tool-call turn is the model's plan for the calls.
    if (key == "text" && is_first && has_tool_calls) {
      *type = "thinking";
      key = "thinking";
    }
    Json data = nullptr;
    if (auto it = item.find("data"); it != item.end()) data = *it;
    item[key] = std::move(data);
  }
}

}  // namespace jinja_inputs_detail

using namespace jinja_inputs_detail;  // test support: the helpers above

inline Result<Json, TessilError> to_jinja_messages(Json template_messages, bool raw_tool_strings) {
  Json out = Json::array();
  if (!template_messages.is_array()) return out;
  out.get_ref<Json::array_t&>().reserve(template_messages.size());
  for (Json& message : template_messages) {
    if (!message.is_object()) {
      out.push_back(std::move(message));
      continue;
    }
    std::string_view role;
    if (const Json* r = find_key(message, "role"); r != nullptr && r->is_string())
      role = r->get_ref<const std::string&>();

    bool has_tool_calls = false;
    if (auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
      has_tool_calls = !calls->empty();
      for (Json& call : *calls) {
        if (!call.is_string() || call.get_ref<const std::string&>().empty()) continue;
        auto converted = convert_tool_call(call.get_ref<const std::string&>(), raw_tool_strings);
        if (!converted) return unexpected(std::move(converted.error()));
        call = std::move(*converted);
      }
    }

    if (auto content = message.find("content");
        content != message.end() && content->is_array() && !equals_ascii_lower(role, "tool"))
      extend_content_items(*content, has_tool_calls);

    // Each tool result entry becomes a message of its own, in entry order,
    // standing where the template message stood.
    const Json* results = find_key(message, "tool_results");
    if (results != nullptr && results->is_array() && !results->empty()) {
      for (const Json& entry : *results) {
        auto converted = convert_tool_result(entry);
        if (!converted) return unexpected(std::move(converted.error()));
        out.push_back(std::move(*converted));
      }
      continue;
    }
    out.push_back(std::move(message));
  }
  return out;
}

inline Json to_jinja_tools(const std::vector<Tool>& tools, bool raw_tool_strings) {
  Json out = json::array_with_capacity(tools.size());
  for (const Tool& tool : tools) {
    Json function = json::object_with_capacity(3);
    function["name"] = tool_string(tool.name, raw_tool_strings);
    function["description"] = tool_string(tool.description, raw_tool_strings);
    function["parameters"] = tool.parameters;
    Json converted = json::object_with_capacity(2);
    converted["type"] = "function";
    converted["function"] = std::move(function);
    out.push_back(std::move(converted));
  }
  return out;
}

inline Result<JinjaInputs, TessilError> to_jinja_inputs(Json template_messages,
                                                 const std::vector<Tool>& tools,
                                                 const std::vector<Json>& documents,
                                                 const SpecialTokenEscaper& escaper,
                                                 bool raw_tool_strings) {
  JinjaInputs inputs;
  auto messages = to_jinja_messages(std::move(template_messages), raw_tool_strings);
  if (!messages) return unexpected(std::move(messages.error()));
  inputs.messages = std::move(*messages);
  inputs.tools = to_jinja_tools(tools, raw_tool_strings);
  inputs.documents = to_jinja_documents(documents, escaper);
  return inputs;
}

inline Json to_jinja_documents(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper) {
  Json out = json::array_with_capacity(documents.size());
  for (const Json& document : documents)
    out.push_back(escaper.empty() ? document : escaper.apply_deep(document));
  return out;
}

}  // namespace tessil::prompt
