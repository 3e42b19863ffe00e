/*
 * Builds the Jinja context's messages, tools and documents straight into engine values held by a
 * ContextBuilder. jinja_message_values walks a PreparedConversation turn by turn: an ordinary turn
 * becomes one map with role, content, tool_calls and an empty tool_results, and a turn with
 * result_calls becomes one tool message per call. Tool calls and tool results are built from their
 * data when it can be checked in place. Otherwise they are written as JSON text and parsed back,
 * so the parser decides the error. Documents and tool results go through the special-token
 * escaper.
 */
#include "prompt/backends/jinja_values.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/json_input.hpp"
#include "json/json_text.hpp"
#include "json/json_reread.hpp"
#include "unicode/utf8.hpp"

namespace tessil::prompt {

std::string tool_string(const std::string& text, bool raw) {
  // With `raw` the caller's text comes back unchanged; otherwise it is JSON-string-escaped.
  return raw ? text : json::json_escape_inner(text);
}

Result<Json, TessilError> convert_tool_call(std::string_view text, bool raw_tool_strings) {
  // A text that does not parse returns the parser's own error unchanged.
  auto parsed = json::parse_json_text(text);
  if (!parsed) return unexpected(std::move(parsed.error()));
  Json& call = *parsed;
  if (!call.is_object())
    return unexpected(TessilError::json("invalid type: a tool call must be a JSON object"));
  // Missing keys leave `id` and `arguments` null and `name` empty, and a `tool_name` that is not a
  // string also leaves the name empty. The found values are moved out, since `call` is dropped
  // afterwards.
  Json id = nullptr;
  Json arguments = nullptr;
  std::string name;
  if (auto it = call.find("tool_call_id"); it != call.end()) id = std::move(*it);
  if (auto it = call.find("parameters"); it != call.end()) arguments = std::move(*it);
  if (auto it = call.find("tool_name"); it != call.end() && it->is_string())
    name = tool_string(it->get_ref<const std::string&>(), raw_tool_strings);
  // {"id", "type": "function", "function": {"name", "arguments"}}
  Json function = Json::object();
  function["name"] = std::move(name);
  function["arguments"] = std::move(arguments);
  Json converted = Json::object();
  converted["id"] = std::move(id);
  converted["type"] = "function";
  converted["function"] = std::move(function);
  return converted;
}

namespace {

using Builder = jinja::ContextBuilder;
using Item = Builder::Item;

// A literal text of the shapes below, which outlives everything.
Item literal(std::string_view name) { return Item::borrowed(name); }

// A tool name or description: the caller's own text when it goes in raw.
Item tool_text(const std::string& text, bool raw, Builder& b) {
  // A raw text is borrowed from the caller's Tool, so that Tool must outlive the builder. An
  // escaped one is new text that is handed to the builder.
  return raw ? Item::borrowed(text) : b.text(tool_string(text, false));
}

// {"id", "type": "function", "function": {"name", "arguments"}}
Item tool_call_value(const Item& id, const Item& name, const Item& arguments, Builder& b) {
  const Item function = b.map({{"name", name}, {"arguments", arguments}});
  return b.map({{"id", id}, {"type", literal("function")}, {"function", function}});
}

// What the text of a checked tool result item (tool_result_text) parses back
// to, built without the text; false when only the parser can tell.
bool tool_result_value(const Content& item, const SpecialTokenEscaper& escaper, Builder& b, Item& out) {
  // Returning false sends the caller to the text-and-parse route, where the JSON parser reports
  // whatever is wrong.
  switch (item.type) {
    case ContentType::Text: {
      // The escaped text must still be valid UTF-8. If it is not, the parser route judges it.
      std::string text = escaper.apply(item.text.value_or(""));
      if (!utf8::is_valid(text)) return false;
      out = b.map({{"content", b.text(std::move(text))}});
      return true;
    }
    case ContentType::Image:
      if (!item.image || !utf8::is_valid(item.image->template_placeholder)) return false;
      out = b.map({{"image_content", Item::borrowed(item.image->template_placeholder)}});
      return true;
    case ContentType::Document: {
      if (!item.document) return false;
      // The document is copied, and escaped in depth only when the escaper has entries. It must
      // then reread within kMaxJsonDepth.
      Json data = escaper.empty() ? *item.document : escaper.apply_deep(*item.document);
      if (!json::reread_in_place(data, json::kMaxJsonDepth)) return false;
      out = b.json(std::move(data));
      return true;
    }
    case ContentType::Multipart: {
      if (!item.multipart) return false;
      // If any part fails, the whole item falls back, and the parts already pushed to this list
      // are not used.
      const Builder::List parts = b.list(item.multipart->size());
      for (const Content& part : *item.multipart) {
        Item value;
        if (!tool_result_value(part, escaper, b, value)) return false;
        b.push(parts, value);
      }
      out = parts.item();
      return true;
    }
    default: return false;
  }
}

// One content item; the text that opens a tool-call turn is the model's plan
// for the calls. Each item gains a key named after its type holding its data,
// so a template can read `item.text`, `item.thinking` or `item.image`.
Item content_value(PreparedContent& item, bool plan, Builder& b) {
  // Only the first item of a turn that has tool calls can be the plan. A text item there with data
  // "look it up" becomes {"type": "thinking", "data": "look it up", "thinking": "look it up"}.
  const std::string_view type = plan && item.type == "text" ? std::string_view("thinking") : item.type;
  const Item text = b.text(std::move(item.data));
  return b.map({{"type", Item::borrowed(type)}, {"data", text}, {type, text}});
}

Result<Item, TessilError> tool_call_item(PreparedToolCall& call, bool raw, Builder& b) {
  // The call's text nests the parameters one level deeper.
  if (utf8::is_valid(call.call->name) && json::reread_in_place(call.parameters, json::kMaxJsonDepth - 1))
    return tool_call_value(b.text(std::to_string(call.index)), tool_text(call.call->name, raw, b),
                           b.json(std::move(call.parameters)), b);
  // Otherwise the call's text is written and parsed, so any error is the parser's error.
  auto converted = convert_tool_call(tool_call_text(call.index, call.call->name, call.parameters), raw);
  if (!converted) return unexpected(std::move(converted.error()));
  return b.json(std::move(*converted));
}

// {"role": "tool", "tool_call_id", "content": [{"type": "document", "document": {"data"}}...]}:
// the results of the turn's call `call`.
Result<Item, TessilError> tool_message_value(std::uint64_t index, std::uint32_t call,
                                             std::span<const PreparedResult> results,
                                             const SpecialTokenEscaper& escaper, Builder& b) {
  // The results are counted first to size the list. Results that belong to other calls of the turn
  // are skipped.
  std::size_t count = 0;
  for (const PreparedResult& result : results) count += result.call == call;
  const Builder::List content = b.list(count);
  for (const PreparedResult& result : results) {
    if (result.call != call) continue;
    Item data;
    // A result that tool_result_value cannot build is written as text and parsed back. A parse
    // error ends the whole conversion.
    if (!tool_result_value(*result.item, escaper, b, data)) {
      auto parsed = json::parse_json_text(tool_result_text(*result.item, escaper));
      if (!parsed) return unexpected(std::move(parsed.error()));
      data = b.json(std::move(*parsed));
    }
    b.push(content, b.map({{"type", literal("document")}, {"document", b.map({{"data", data}})}}));
  }
  // Indices count the calls of one request: they always fit.
  return b.map({{"role", literal("tool")},
                {"tool_call_id", Item::integer(static_cast<std::int64_t>(index))},
                {"content", content.item()}});
}

}  // namespace

Result<Item, TessilError> jinja_message_values(PreparedConversation&& conversation,
                                               const SpecialTokenEscaper& escaper, bool raw_tool_strings,
                                               Builder& b) {
  using C = PreparedConversation;
  // A merged tool turn becomes one tool message per call.
  std::size_t count = 0;
  // A merged tool turn adds one message per result call and every other turn adds one. For
  // example, user, assistant with two calls, then the tool turn with two calls gives 1 + 1 + 2 =
  // 4.
  for (const PreparedTurn& turn : conversation.turns)
    count += turn.result_calls.empty() ? 1 : turn.result_calls.size();
  const Builder::List out = b.list(count);
  // Built in message order, so the first error met is the one the
  // conversion of the whole list would meet first.
  for (const PreparedTurn& turn : conversation.turns) {
    if (!turn.result_calls.empty()) {
      const auto calls = C::part(conversation.result_calls, turn.result_calls);
      const auto results = C::part(conversation.results, turn.results);
      // `k` is the call's position within the turn and is matched against each result's `call`.
      // `calls[k]` becomes the message's integer tool_call_id.
      for (std::uint32_t k = 0; k < calls.size(); ++k) {
        auto message = tool_message_value(calls[k], k, results, escaper, b);
        // The first error returns at once. The values already pushed stay in the builder but are
        // not returned.
        if (!message) return message;
        b.push(out, *message);
      }
      continue;
    }
    const auto items = C::part(conversation.content, turn.content);
    const Builder::List content = b.list(items.size());
    const bool has_calls = !turn.tool_calls.empty();
    for (std::size_t i = 0; i < items.size(); ++i) b.push(content, content_value(items[i], has_calls && i == 0, b));
    const Builder::List calls = b.list(turn.tool_calls.size());
    for (PreparedToolCall& call : C::part(conversation.tool_calls, turn.tool_calls)) {
      auto value = tool_call_item(call, raw_tool_strings, b);
      if (!value) return value;
      b.push(calls, *value);
    }
    // The role is borrowed from the turn. tool_results is always an empty list here, because
    // results travel as separate tool messages.
    b.push(out, b.map({{"role", Item::borrowed(turn.role)},
                       {"tool_calls", calls.item()},
                       {"content", content.item()},
                       {"tool_results", b.list(0).item()}}));
  }
  return out.item();
}

Result<Item, TessilError> prepare_jinja_message_values(const std::vector<Message>& messages,
                                                       bool documents_present,
                                                       const SpecialTokenEscaper& escaper,
                                                       bool raw_tool_strings, Builder& b) {
  // Errors from preparing the conversation come before any conversion error.
  auto prepared = prepare_conversation(messages, documents_present, escaper);
  if (!prepared) return unexpected(std::move(prepared.error()));
  return jinja_message_values(std::move(*prepared), escaper, raw_tool_strings, b);
}

Item jinja_tool_values(const std::vector<Tool>& tools, bool raw_tool_strings, Builder& b) {
  const Builder::List out = b.list(tools.size());
  for (const Tool& tool : tools) {
    // Each tool becomes {"type": "function", "function": {name, description, parameters}}. The
    // parameters are copied as JSON and are not escaped.
    const Item function = b.map({{"name", tool_text(tool.name, raw_tool_strings, b)},
                                 {"description", tool_text(tool.description, raw_tool_strings, b)},
                                 {"parameters", b.json(tool.parameters)}});
    b.push(out, b.map({{"type", literal("function")}, {"function", function}}));
  }
  return out.item();
}

Item jinja_document_values(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper, Builder& b) {
  const Builder::List out = b.list(documents.size());
  for (const Json& document : documents)
    b.push(out, escaper.empty() ? b.json(document) : b.json(escaper.apply_deep(document)));
  return out.item();
}

}  // namespace tessil::prompt
