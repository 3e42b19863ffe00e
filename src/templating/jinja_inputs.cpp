#include "templating/jinja_inputs.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "templating/json_input.hpp"
#include "templating/json_reread.hpp"
#include "templating/json_storage.hpp"
#include "templating/prepare.hpp"
#include "util/json_text.hpp"
#include "util/utf8.hpp"

namespace tessil::templating {

namespace {

constexpr std::string_view kBadToolCallId = "Invalid tool call id in results during jinja conversion";
constexpr std::string_view kBadResultDocuments =
    "Invalid tool result documents during jinja conversion";
constexpr std::string_view kBadToolDocument = "Invalid tool document format during jinja conversion";

bool equals_ascii_lower(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

const Json* find_key(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The shapes the templates read.

// {"id", "type": "function", "function": {"name", "arguments"}}
Json jinja_tool_call(Json id, std::string name, Json arguments) {
  Json function = object_with_capacity(2);
  function["name"] = std::move(name);
  function["arguments"] = std::move(arguments);
  Json converted = object_with_capacity(3);
  converted["id"] = std::move(id);
  converted["type"] = "function";
  converted["function"] = std::move(function);
  return converted;
}

// {"role": "tool", "tool_call_id", "content": []}
Json jinja_tool_message(std::int64_t tool_call_id, std::size_t items) {
  Json message = object_with_capacity(3);
  message["role"] = "tool";
  message["tool_call_id"] = tool_call_id;
  message["content"] = array_with_capacity(items);
  return message;
}

// {"type": "document", "document": {"data"}}: one tool result.
Json jinja_tool_document(Json data) {
  Json holder = object_with_capacity(1);
  holder["data"] = std::move(data);
  Json item = object_with_capacity(2);
  item["type"] = "document";
  item["document"] = std::move(holder);
  return item;
}

bool fits_int64(const Json& value) noexcept {
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return value.is_number_integer();
}

// One tool result entry {tool_call_id, documents: [JSON text...]} as a tool
// message holding one document item per result.
Result<Json, TessilError> convert_tool_result(const Json& entry) {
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
    auto data = parse_json_text(document.get_ref<const std::string&>());
    if (!data) return unexpected(std::move(data.error()));
    content.push_back(jinja_tool_document(std::move(*data)));
  }
  return message;
}

// Content items gain a key named after their type holding their data, so a
// template can read `item.text`, `item.thinking` or `item.image`.
void extend_content_items(Json& content, bool has_tool_calls) {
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

// What the text of a checked tool result item (tool_result_text) parses
// back to, built without the text; false when only the parser can tell.
bool reread_tool_result(const Content& item, const SpecialTokenEscaper& escaper, Json& out) {
  switch (item.type) {
    case ContentType::Text: {
      std::string text = escaper.apply(item.text.value_or(""));
      if (!utf8::is_valid(text)) return false;
      out = object_with_capacity(1);
      out.get_ref<Json::object_t&>().emplace_back("content", std::move(text));
      return true;
    }
    case ContentType::Image: {
      if (!item.image || !utf8::is_valid(item.image->template_placeholder)) return false;
      out = object_with_capacity(1);
      out.get_ref<Json::object_t&>().emplace_back("image_content", item.image->template_placeholder);
      return true;
    }
    case ContentType::Document:
      if (!item.document) return false;
      out = escaper.empty() ? *item.document : escaper.apply_deep(*item.document);
      return reread_in_place(out, kMaxJsonDepth);
    case ContentType::Multipart: {
      if (!item.multipart) return false;
      out = array_with_capacity(item.multipart->size());
      for (const Content& part : *item.multipart) {
        Json value;
        if (!reread_tool_result(part, escaper, value)) return false;
        out.push_back(std::move(value));
      }
      return true;
    }
    default: return false;
  }
}

// Builds the converted messages straight from the walk. An item whose JSON
// text only the parser can judge (see reread_in_place) goes through that text
// as to_jinja_messages takes it; a failure there waits until the walk is
// over, since every validation error of the walk comes first.
class JinjaMessageSink final : public PreparedMessageSink {
 public:
  JinjaMessageSink(const SpecialTokenEscaper& escaper, bool raw_tool_strings, std::size_t message_count)
      : escaper_(escaper), raw_(raw_tool_strings), out_(array_with_capacity(message_count)) {}

  Result<Json, TessilError> finish() {
    if (failure_) return unexpected(std::move(failure_->error));
    return std::move(out_);
  }

  void begin_turn(std::string_view role, std::size_t content_items, std::size_t tool_calls) override {
    turn_ = object_with_capacity(4);
    auto& entries = turn_.get_ref<Json::object_t&>();
    entries.emplace_back("role", role);
    entries.emplace_back("tool_calls", array_with_capacity(tool_calls));
    entries.emplace_back("content", array_with_capacity(content_items));
    entries.emplace_back("tool_results", Json::array());
    has_tool_calls_ = tool_calls > 0;
    first_item_ = true;
  }

  // Each item gains a key named after its type holding its data, so a
  // template can read `item.text`, `item.thinking` or `item.image`.
  void add_content(std::string_view type, std::string data) override {
    const bool is_first = std::exchange(first_item_, false);
    // The text that opens a tool-call turn is the model's plan for the calls.
    if (type == "text" && is_first && has_tool_calls_) type = "thinking";
    Json item = object_with_capacity(3);
    auto& entries = item.get_ref<Json::object_t&>();
    entries.emplace_back("type", type);
    entries.emplace_back("data", data);
    entries.emplace_back(type, std::move(data));
    turn_["content"].push_back(std::move(item));
  }

  void add_tool_call(std::uint64_t index, const ToolCall& call, Json parameters) override {
    Json& calls = turn_["tool_calls"];
    // The call's text nests the parameters one level deeper.
    if (utf8::is_valid(call.name) && reread_in_place(parameters, kMaxJsonDepth - 1)) {
      calls.push_back(jinja_tool_call(std::to_string(index), tool_string(call.name, raw_),
                                      std::move(parameters)));
      return;
    }
    auto converted = convert_tool_call(tool_call_text(index, call.name, parameters), raw_);
    if (!converted) {
      fail(out_.size(), calls.size(), std::move(converted.error()));
      calls.push_back(nullptr);  // keeps the positions of later calls; never rendered
      return;
    }
    calls.push_back(std::move(*converted));
  }

  void end_turn() override { out_.push_back(std::move(turn_)); }

  // Each result entry of a tool turn is a tool message of its own, standing
  // where the turn stands; results of one call within the turn share one.
  void begin_tool_results(std::uint64_t index, std::size_t items, bool continues_tool_turn) override {
    if (!continues_tool_turn) tool_turn_start_ = out_.size();
    // Indices count the calls of one request: they always fit.
    const auto id = static_cast<std::int64_t>(index);
    for (std::size_t i = tool_turn_start_; i < out_.size(); ++i) {
      if (out_[i]["tool_call_id"].get<std::int64_t>() == id) {
        current_ = i;
        return;
      }
    }
    current_ = out_.size();
    out_.push_back(jinja_tool_message(id, items));
  }

  void add_tool_result(const Content& item) override {
    Json& content = out_[current_]["content"];
    Json data;
    if (!reread_tool_result(item, escaper_, data)) {
      auto parsed = parse_json_text(tool_result_text(item, escaper_));
      if (!parsed) {
        fail(current_, content.size(), std::move(parsed.error()));
        content.push_back(nullptr);  // keeps the positions of later results; never rendered
        return;
      }
      data = std::move(*parsed);
    }
    content.push_back(jinja_tool_document(std::move(data)));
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

  const SpecialTokenEscaper& escaper_;
  const bool raw_;
  Json out_;
  Json turn_;
  bool has_tool_calls_ = false;
  bool first_item_ = true;
  std::size_t tool_turn_start_ = 0;
  std::size_t current_ = 0;  // the tool message receiving results
  std::optional<Failure> failure_;
};

}  // namespace

std::string tool_string(const std::string& text, bool raw) {
  return raw ? text : json_text::json_escape_inner(text);
}

Result<Json, TessilError> convert_tool_call(std::string_view text, bool raw_tool_strings) {
  auto parsed = parse_json_text(text);
  if (!parsed) return unexpected(std::move(parsed.error()));
  Json& call = *parsed;
  if (!call.is_object())
    return unexpected(TessilError::json("invalid type: a tool call must be a JSON object"));

  Json id = nullptr;
  Json arguments = nullptr;
  std::string name;
  if (auto it = call.find("tool_call_id"); it != call.end()) id = std::move(*it);
  if (auto it = call.find("parameters"); it != call.end()) arguments = std::move(*it);
  if (auto it = call.find("tool_name"); it != call.end() && it->is_string())
    name = tool_string(it->get_ref<const std::string&>(), raw_tool_strings);
  return jinja_tool_call(std::move(id), std::move(name), std::move(arguments));
}

Result<Json, TessilError> prepare_jinja_messages(const std::vector<Message>& messages,
                                                 bool documents_present,
                                                 const SpecialTokenEscaper& escaper,
                                                 bool raw_tool_strings) {
  JinjaMessageSink sink(escaper, raw_tool_strings, messages.size());
  auto walked = walk_messages(messages, documents_present, escaper, sink);
  if (!walked) return unexpected(std::move(walked.error()));
  return sink.finish();
}

Result<Json, TessilError> to_jinja_messages(Json template_messages, bool raw_tool_strings) {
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

Json to_jinja_tools(const std::vector<Tool>& tools, bool raw_tool_strings) {
  Json out = array_with_capacity(tools.size());
  for (const Tool& tool : tools) {
    Json function = object_with_capacity(3);
    function["name"] = tool_string(tool.name, raw_tool_strings);
    function["description"] = tool_string(tool.description, raw_tool_strings);
    function["parameters"] = tool.parameters;
    Json converted = object_with_capacity(2);
    converted["type"] = "function";
    converted["function"] = std::move(function);
    out.push_back(std::move(converted));
  }
  return out;
}

Result<JinjaInputs, TessilError> to_jinja_inputs(Json template_messages,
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

Json to_jinja_documents(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper) {
  Json out = array_with_capacity(documents.size());
  for (const Json& document : documents)
    out.push_back(escaper.empty() ? document : escaper.apply_deep(document));
  return out;
}

}  // namespace tessil::templating
