#include "prompt/backends/jinja_values.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "prompt/backends/jinja_inputs.hpp"
#include "json/json_input.hpp"
#include "prompt/conversation/json_reread.hpp"
#include "prompt/conversation/prepare.hpp"
#include "unicode/utf8.hpp"

namespace tessil::prompt {
namespace {

using jinja::Bindings;
using jinja::Value;

// A key of the shapes below: a literal, which outlives everything.
Value key(std::string_view name) { return Bindings::literal(name); }

// A tool name or description: the caller's own text when it goes in raw.
Value tool_text(const std::string& text, bool raw, Bindings& b) {
  return raw ? Bindings::literal(text) : b.text(tool_string(text, false));
}

// {"id", "type": "function", "function": {"name", "arguments"}}
Value tool_call_value(Value id, Value name, Value arguments, Bindings& b) {
  jinja::MapObj& function = b.new_map(2);
  function.entries.emplace_back(key("name"), name);
  function.entries.emplace_back(key("arguments"), std::move(arguments));
  jinja::MapObj& call = b.new_map(3);
  call.entries.emplace_back(key("id"), std::move(id));
  call.entries.emplace_back(key("type"), key("function"));
  call.entries.emplace_back(key("function"), Bindings::value_of(function));
  return Bindings::value_of(call);
}

// {"<name>": value}
Value single_entry(std::string_view name, Value value, Bindings& b) {
  jinja::MapObj& map = b.new_map(1);
  map.entries.emplace_back(key(name), std::move(value));
  return Bindings::value_of(map);
}

// What the text of a checked tool result item (tool_result_text) parses back
// to, built without the text; false when only the parser can tell.
bool tool_result_value(const Content& item, const SpecialTokenEscaper& escaper, Bindings& b, Value& out) {
  switch (item.type) {
    case ContentType::Text: {
      std::string text = escaper.apply(item.text.value_or(""));
      if (!utf8::is_valid(text)) return false;
      out = single_entry("content", b.text(std::move(text)), b);
      return true;
    }
    case ContentType::Image:
      if (!item.image || !utf8::is_valid(item.image->template_placeholder)) return false;
      out = single_entry("image_content", Bindings::literal(item.image->template_placeholder), b);
      return true;
    case ContentType::Document: {
      if (!item.document) return false;
      Json data = escaper.empty() ? *item.document : escaper.apply_deep(*item.document);
      if (!reread_in_place(data, json::kMaxJsonDepth)) return false;
      out = b.json(std::move(data));
      return true;
    }
    case ContentType::Multipart: {
      if (!item.multipart) return false;
      jinja::ListObj& parts = b.new_list(item.multipart->size());
      for (const Content& part : *item.multipart) {
        Value value;
        if (!tool_result_value(part, escaper, b, value)) return false;
        parts.items.push_back(std::move(value));
      }
      out = Bindings::value_of(parts);
      return true;
    }
    default: return false;
  }
}

// One content item; the text that opens a tool-call turn is the model's plan
// for the calls. Each item gains a key named after its type holding its data,
// so a template can read `item.text`, `item.thinking` or `item.image`.
Value content_value(PreparedContent& item, bool plan, Bindings& b) {
  const std::string_view type = plan && item.type == "text" ? std::string_view("thinking") : item.type;
  const Value text = b.text(std::move(item.data));
  jinja::MapObj& map = b.new_map(3);
  map.entries.emplace_back(key("type"), Bindings::literal(type));
  map.entries.emplace_back(key("data"), text);
  map.entries.emplace_back(Bindings::literal(type), text);
  return Bindings::value_of(map);
}

Result<Value, TessilError> tool_call_values(PreparedToolCall& call, bool raw, Bindings& b) {
  // The call's text nests the parameters one level deeper.
  if (utf8::is_valid(call.call->name) && reread_in_place(call.parameters, json::kMaxJsonDepth - 1))
    return tool_call_value(b.text(std::to_string(call.index)), tool_text(call.call->name, raw, b),
                           b.json(std::move(call.parameters)), b);
  auto converted = convert_tool_call(tool_call_text(call.index, call.call->name, call.parameters), raw);
  if (!converted) return unexpected(std::move(converted.error()));
  return b.json(std::move(*converted));
}

// {"role": "tool", "tool_call_id", "content": [{"type": "document", "document": {"data"}}...]}
Result<Value, TessilError> tool_message_value(const PreparedToolResults& results,
                                              const SpecialTokenEscaper& escaper, Bindings& b) {
  jinja::ListObj& content = b.new_list(results.items.size());
  for (const Content* item : results.items) {
    Value data;
    if (!tool_result_value(*item, escaper, b, data)) {
      auto parsed = json::parse_json_text(tool_result_text(*item, escaper));
      if (!parsed) return unexpected(std::move(parsed.error()));
      data = b.json(std::move(*parsed));
    }
    jinja::MapObj& document = b.new_map(2);
    document.entries.emplace_back(key("type"), key("document"));
    document.entries.emplace_back(key("document"), single_entry("data", std::move(data), b));
    content.items.push_back(Bindings::value_of(document));
  }
  jinja::MapObj& message = b.new_map(3);
  message.entries.emplace_back(key("role"), key("tool"));
  // Indices count the calls of one request: they always fit.
  message.entries.emplace_back(key("tool_call_id"), Value::integer(static_cast<std::int64_t>(results.index)));
  message.entries.emplace_back(key("content"), Bindings::value_of(content));
  return Bindings::value_of(message);
}

}  // namespace

Result<Value, TessilError> jinja_message_values(PreparedConversation&& conversation,
                                                const SpecialTokenEscaper& escaper, bool raw_tool_strings,
                                                Bindings& b) {
  // A merged tool turn becomes one tool message per call.
  std::size_t count = 0;
  for (const PreparedTurn& turn : conversation.turns)
    count += turn.tool_results.empty() ? 1 : turn.tool_results.size();
  jinja::ListObj& out = b.new_list(count);
  // Built in message order, so the first error met is the one the
  // conversion of the whole list would meet first.
  for (PreparedTurn& turn : conversation.turns) {
    if (!turn.tool_results.empty()) {
      for (const PreparedToolResults& results : turn.tool_results) {
        auto message = tool_message_value(results, escaper, b);
        if (!message) return message;
        out.items.push_back(std::move(*message));
      }
      continue;
    }
    jinja::ListObj& calls = b.new_list(turn.tool_calls.size());
    jinja::ListObj& content = b.new_list(turn.content.size());
    jinja::MapObj& message = b.new_map(4);
    message.entries.emplace_back(key("role"), Bindings::literal(turn.role));
    message.entries.emplace_back(key("tool_calls"), Bindings::value_of(calls));
    message.entries.emplace_back(key("content"), Bindings::value_of(content));
    message.entries.emplace_back(key("tool_results"), Bindings::value_of(b.new_list(0)));
    const bool has_calls = !turn.tool_calls.empty();
    for (std::size_t i = 0; i < turn.content.size(); ++i)
      content.items.push_back(content_value(turn.content[i], has_calls && i == 0, b));
    for (PreparedToolCall& call : turn.tool_calls) {
      auto value = tool_call_values(call, raw_tool_strings, b);
      if (!value) return value;
      calls.items.push_back(std::move(*value));
    }
    out.items.push_back(Bindings::value_of(message));
  }
  return Bindings::value_of(out);
}

Result<Value, TessilError> prepare_jinja_message_values(const std::vector<Message>& messages,
                                                        bool documents_present,
                                                        const SpecialTokenEscaper& escaper,
                                                        bool raw_tool_strings, Bindings& bindings) {
  auto prepared = prepare_conversation(messages, documents_present, escaper);
  if (!prepared) return unexpected(std::move(prepared.error()));
  return jinja_message_values(std::move(*prepared), escaper, raw_tool_strings, bindings);
}

Value jinja_tool_values(const std::vector<Tool>& tools, bool raw_tool_strings, Bindings& b) {
  jinja::ListObj& out = b.new_list(tools.size());
  for (const Tool& tool : tools) {
    jinja::MapObj& function = b.new_map(3);
    function.entries.emplace_back(key("name"), tool_text(tool.name, raw_tool_strings, b));
    function.entries.emplace_back(key("description"), tool_text(tool.description, raw_tool_strings, b));
    function.entries.emplace_back(key("parameters"), b.json(tool.parameters));
    jinja::MapObj& converted = b.new_map(2);
    converted.entries.emplace_back(key("type"), key("function"));
    converted.entries.emplace_back(key("function"), Bindings::value_of(function));
    out.items.push_back(Bindings::value_of(converted));
  }
  return Bindings::value_of(out);
}

Value jinja_document_values(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper,
                            Bindings& b) {
  jinja::ListObj& out = b.new_list(documents.size());
  for (const Json& document : documents)
    out.items.push_back(escaper.empty() ? b.json(document) : b.json(escaper.apply_deep(document)));
  return Bindings::value_of(out);
}

}  // namespace tessil::prompt
