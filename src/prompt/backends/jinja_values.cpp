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

// Builds the converted messages from the walk. An item whose JSON text only
// the parser can judge (see reread_in_place) goes through that text as
// to_jinja_messages takes it; a failure there waits until the walk is over,
// since every validation error of the walk comes first.
class JinjaValueSink final : public PreparedMessageSink {
 public:
  JinjaValueSink(const SpecialTokenEscaper& escaper, bool raw_tool_strings, std::size_t message_count,
                 Bindings& bindings)
      : escaper_(escaper), raw_(raw_tool_strings), b_(bindings), out_(bindings.new_list(message_count)) {}

  Result<Value, TessilError> finish() {
    if (failure_) return unexpected(std::move(failure_->error));
    return Bindings::value_of(out_);
  }

  void begin_turn(std::string_view role, std::size_t content_items, std::size_t tool_calls) override {
    turn_ = &b_.new_map(4);
    calls_ = &b_.new_list(tool_calls);
    content_ = &b_.new_list(content_items);
    turn_->entries.emplace_back(key("role"), Bindings::literal(role));
    turn_->entries.emplace_back(key("tool_calls"), Bindings::value_of(*calls_));
    turn_->entries.emplace_back(key("content"), Bindings::value_of(*content_));
    turn_->entries.emplace_back(key("tool_results"), Bindings::value_of(b_.new_list(0)));
    has_tool_calls_ = tool_calls > 0;
    first_item_ = true;
  }

  // Each item gains a key named after its type holding its data, so a
  // template can read `item.text`, `item.thinking` or `item.image`.
  void add_content(std::string_view type, std::string data) override {
    const bool is_first = std::exchange(first_item_, false);
    // The text that opens a tool-call turn is the model's plan for the calls.
    if (type == "text" && is_first && has_tool_calls_) type = "thinking";
    const Value text = b_.text(std::move(data));
    jinja::MapObj& item = b_.new_map(3);
    item.entries.emplace_back(key("type"), Bindings::literal(type));
    item.entries.emplace_back(key("data"), text);
    item.entries.emplace_back(Bindings::literal(type), text);
    content_->items.push_back(Bindings::value_of(item));
  }

  void add_tool_call(std::uint64_t index, const ToolCall& call, Json parameters) override {
    // The call's text nests the parameters one level deeper.
    if (utf8::is_valid(call.name) && reread_in_place(parameters, json::kMaxJsonDepth - 1)) {
      calls_->items.push_back(tool_call_value(b_.text(std::to_string(index)), tool_text(call.name, raw_, b_),
                                              b_.json(std::move(parameters)), b_));
      return;
    }
    auto converted = convert_tool_call(tool_call_text(index, call.name, parameters), raw_);
    if (!converted) {
      fail(out_.items.size(), calls_->items.size(), std::move(converted.error()));
      calls_->items.push_back(Value::none());  // keeps the positions of later calls; never rendered
      return;
    }
    calls_->items.push_back(b_.json(std::move(*converted)));
  }

  void end_turn() override { out_.items.push_back(Bindings::value_of(*turn_)); }

  void begin_tool_results(std::uint64_t index, std::size_t items, bool continues_tool_turn) override {
    if (!continues_tool_turn) tool_turn_.clear();
    // Indices count the calls of one request: they always fit.
    const auto id = static_cast<std::int64_t>(index);
    for (std::size_t i = 0; i < tool_turn_.size(); ++i) {
      if (tool_turn_[i].id == id) {
        current_ = i;
        return;
      }
    }
    jinja::ListObj& content = b_.new_list(items);
    jinja::MapObj& message = b_.new_map(3);
    message.entries.emplace_back(key("role"), key("tool"));
    message.entries.emplace_back(key("tool_call_id"), Value::integer(id));
    message.entries.emplace_back(key("content"), Bindings::value_of(content));
    current_ = tool_turn_.size();
    tool_turn_.push_back({id, out_.items.size(), &content});
    out_.items.push_back(Bindings::value_of(message));
  }

  void add_tool_result(const Content& item) override {
    const ToolMessage& message = tool_turn_[current_];
    Value data;
    if (!tool_result_value(item, escaper_, b_, data)) {
      auto parsed = json::parse_json_text(tool_result_text(item, escaper_));
      if (!parsed) {
        fail(message.position, message.content->items.size(), std::move(parsed.error()));
        message.content->items.push_back(Value::none());  // keeps later positions; never rendered
        return;
      }
      data = b_.json(std::move(*parsed));
    }
    jinja::MapObj& document = b_.new_map(2);
    document.entries.emplace_back(key("type"), key("document"));
    document.entries.emplace_back(key("document"), single_entry("data", std::move(data), b_));
    message.content->items.push_back(Bindings::value_of(document));
  }

 private:
  // Keeps the failure that comes first in message order, which is the one
  // the conversion of the whole list would have met first.
  void fail(std::size_t message, std::size_t item, TessilError error) {
    if (failure_ && std::tie(failure_->message, failure_->item) <= std::tie(message, item)) return;
    failure_ = Failure{message, item, std::move(error)};
  }

  struct Failure {
    std::size_t message;
    std::size_t item;
    TessilError error;
  };
  // A tool message of the current tool turn.
  struct ToolMessage {
    std::int64_t id;
    std::size_t position;  // in the message list
    jinja::ListObj* content;
  };

  const SpecialTokenEscaper& escaper_;
  const bool raw_;
  Bindings& b_;
  jinja::ListObj& out_;
  jinja::MapObj* turn_ = nullptr;
  jinja::ListObj* calls_ = nullptr;
  jinja::ListObj* content_ = nullptr;
  bool has_tool_calls_ = false;
  bool first_item_ = true;
  std::vector<ToolMessage> tool_turn_;
  std::size_t current_ = 0;
  std::optional<Failure> failure_;
};

}  // namespace

Result<Value, TessilError> prepare_jinja_message_values(const std::vector<Message>& messages,
                                                        bool documents_present,
                                                        const SpecialTokenEscaper& escaper,
                                                        bool raw_tool_strings, Bindings& bindings) {
  JinjaValueSink sink(escaper, raw_tool_strings, messages.size(), bindings);
  auto walked = walk_messages(messages, documents_present, escaper, sink);
  if (!walked) return unexpected(std::move(walked.error()));
  return sink.finish();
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
