#include "prompt/conversation/prepare.hpp"

#include <unordered_set>

#include "prompt/conversation/citation_tags.hpp"
#include "json/json_input.hpp"
#include "json/json_storage.hpp"
#include "prompt/conversation/tool_call_numbering.hpp"
#include "json/json_text.hpp"

namespace tessil::prompt {
namespace {

std::string_view upper_role(Role role) noexcept {
  switch (role) {
    case Role::System: return "SYSTEM";
    case Role::User: return "USER";
    case Role::Chatbot: return "CHATBOT";
    case Role::Tool: return "TOOL";
    default: return "UNKNOWN";
  }
}

TessilError invalid(std::string message) { return TessilError::validation(std::move(message)); }

// The rules for one content item of a tool message; `nested` is true inside
// a multipart item.
Result<void, TessilError> check_tool_result(const Content& item, bool nested) {
  switch (item.type) {
    case ContentType::Text:
      if (!item.text) return unexpected(invalid("text content type must have text field"));
      return {};
    case ContentType::Thinking:
      return unexpected(invalid("thinking content type cannot be used in tool messages"));
    case ContentType::Image:
      if (!item.image) return unexpected(invalid("image content type must have image field"));
      return {};
    case ContentType::Document:
      if (!item.document) return unexpected(invalid("document content type must have document field"));
      if (nested) return unexpected(invalid("document content cannot be nested in multipart content"));
      return {};
    case ContentType::Multipart:
      if (!item.multipart)
        return unexpected(invalid("multipart content type must have multipart field"));
      if (nested)
        return unexpected(invalid("multipart content cannot be nested in other multipart content"));
      for (const auto& part : *item.multipart) {
        auto checked = check_tool_result(part, true);
        if (!checked) return checked;
      }
      return {};
    default: return unexpected(invalid("invalid content type"));
  }
}

// `text` with the selected citations written in; handed through without a
// copy when no citation can apply.
std::string with_citations(std::string text, const std::vector<FilterCitation>& citations,
                           CitationSelection selection) {
  if (citations.empty() || selection == CitationSelection::None) return text;
  return write_citation_tags(text, citations, selection);
}

class MessageWalk {
 public:
  MessageWalk(bool documents_present, const SpecialTokenEscaper& escaper, PreparedMessageSink& sink)
      : numbering_(documents_present), escaper_(escaper), sink_(sink) {}

  Result<void, TessilError> add(const Message& message, std::size_t position) {
    auto added = message.role == Role::Tool ? add_tool(message, position) : add_turn(message, position);
    previous_was_tool_ = message.role == Role::Tool;
    return added;
  }

 private:
  Result<void, TessilError> add_tool(const Message& message, std::size_t position) {
    if (!message.tool_call_id)
      return unexpected(invalid("tool message[" + std::to_string(position) + "] missing tool_call_id"));
    sink_.begin_tool_results(numbering_.index_of(*message.tool_call_id), message.content.size(),
                             previous_was_tool_);
    for (const auto& item : message.content) {
      auto checked = check_tool_result(item, false);
      if (!checked) return checked;
      sink_.add_tool_result(item);
    }
    return {};
  }

  Result<void, TessilError> add_turn(const Message& message, std::size_t position) {
    std::vector<std::uint64_t>& call_indices = call_indices_;
    call_indices.clear();
    for (const auto& call : message.tool_calls) {
      if (message.role != Role::Chatbot)
        return unexpected(invalid("tool calls are only supported for chatbot/assistant messages"));
      if (call.id.empty())
        return unexpected(
            invalid("message[" + std::to_string(position) + "] has tool call with empty id"));
      if (!seen_call_ids_.insert(call.id).second)
        return unexpected(invalid("message[" + std::to_string(position) +
                                  "] has duplicate tool call id: " + call.id));
      call_indices.push_back(numbering_.index_of(call.id));
    }

    sink_.begin_turn(upper_role(message.role), message.content.size(), message.tool_calls.size());
    const std::size_t item_count = message.content.size();
    for (std::size_t k = 0; k < item_count; ++k) {
      const Content& item = message.content[k];
      // One item takes every citation; otherwise the first item (the
      // reasoning) takes the thinking citations and the second the answer's.
      const CitationSelection selection = item_count == 1 ? CitationSelection::All
                                          : k == 0        ? CitationSelection::ThinkingOnly
                                          : k == 1        ? CitationSelection::AnswerOnly
                                                          : CitationSelection::None;
      switch (item.type) {
        case ContentType::Unknown: continue;
        case ContentType::Text:
          if (message.role == Role::System) {
            sink_.add_content("text", item.text.value_or(""));
          } else {
            sink_.add_content("text", with_citations(escaper_.apply(item.text.value_or("")),
                                                     message.citations, selection));
          }
          break;
        case ContentType::Thinking:
          sink_.add_content("thinking", with_citations(escaper_.apply(item.thinking.value_or("")),
                                                       message.citations, selection));
          break;
        case ContentType::Image:
          sink_.add_content("image", item.image ? item.image->template_placeholder : std::string());
          break;
        case ContentType::Document:
          return unexpected(invalid("content type object is not supported for non-tool messages"));
        case ContentType::Multipart:
          return unexpected(invalid("content type multipart is not supported for non-tool messages"));
      }
    }

    for (std::size_t i = 0; i < message.tool_calls.size(); ++i) {
      const ToolCall& call = message.tool_calls[i];
      auto parameters = json::parse_json_text(call.parameters);
      if (!parameters) return unexpected(std::move(parameters.error()));
      sink_.add_tool_call(call_indices[i], call, std::move(*parameters));
    }
    sink_.end_turn();
    return {};
  }

  ToolCallNumbering numbering_;
  const SpecialTokenEscaper& escaper_;
  PreparedMessageSink& sink_;
  std::unordered_set<std::string> seen_call_ids_;  // ids of chatbot tool calls only
  bool previous_was_tool_ = false;
  std::vector<std::uint64_t> call_indices_;  // of the current turn; kept to reuse its storage
};

// Builds the template messages described in prepare.hpp.
class TemplateMessageSink final : public PreparedMessageSink {
 public:
  TemplateMessageSink(const SpecialTokenEscaper& escaper, std::size_t message_count)
      : escaper_(escaper), out_(json::array_with_capacity(message_count)) {}

  Json take() { return std::move(out_); }

  void begin_turn(std::string_view role, std::size_t content_items, std::size_t tool_calls) override {
    turn_ = new_turn(role, content_items, tool_calls);
  }

  void add_content(std::string_view type, std::string data) override {
    Json entry = json::object_with_capacity(2);
    entry.get_ref<Json::object_t&>().emplace_back("type", type);
    entry.get_ref<Json::object_t&>().emplace_back("data", std::move(data));
    turn_["content"].push_back(std::move(entry));
  }

  void add_tool_call(std::uint64_t index, const ToolCall& call, Json parameters) override {
    turn_["tool_calls"].push_back(tool_call_text(index, call.name, parameters));
  }

  void end_turn() override { out_.push_back(std::move(turn_)); }

  void begin_tool_results(std::uint64_t index, std::size_t items, bool continues_tool_turn) override {
    if (!continues_tool_turn) out_.push_back(new_turn(upper_role(Role::Tool), 0, 0));
    // Results of the same call within one merged tool turn share an entry.
    Json& entries = out_.back()["tool_results"];
    for (auto& e : entries) {
      if (e["tool_call_id"].get<std::uint64_t>() == index) {
        documents_ = &e["documents"];
        return;
      }
    }
    Json e = json::object_with_capacity(2);
    e["tool_call_id"] = index;
    e["documents"] = json::array_with_capacity(items);
    entries.push_back(std::move(e));
    documents_ = &entries.back()["documents"];
  }

  void add_tool_result(const Content& item) override {
    documents_->push_back(tool_result_text(item, escaper_));
  }

 private:
  static Json new_turn(std::string_view role, std::size_t content_items, std::size_t tool_calls) {
    Json m = json::object_with_capacity(4);
    auto& entries = m.get_ref<Json::object_t&>();
    entries.emplace_back("role", role);
    entries.emplace_back("tool_calls", json::array_with_capacity(tool_calls));
    entries.emplace_back("content", json::array_with_capacity(content_items));
    entries.emplace_back("tool_results", Json::array());
    return m;
  }

  const SpecialTokenEscaper& escaper_;
  Json out_;
  Json turn_;
  Json* documents_ = nullptr;  // of the current tool message's entry
};

}  // namespace

Result<void, TessilError> walk_messages(const std::vector<Message>& messages, bool documents_present,
                                        const SpecialTokenEscaper& escaper,
                                        PreparedMessageSink& sink) {
  MessageWalk walk(documents_present, escaper, sink);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto added = walk.add(messages[i], i);
    if (!added) return added;
  }
  return {};
}

std::string tool_call_text(std::uint64_t index, std::string_view name, const Json& parameters) {
  std::string out = "{\"tool_call_id\": \"";
  out += std::to_string(index);
  out += "\", \"tool_name\": ";
  json::append_json_string(out, name);
  out += ", \"parameters\": ";
  out += json::dump_python_style(parameters);
  out.push_back('}');
  return out;
}

std::string tool_result_text(const Content& item, const SpecialTokenEscaper& escaper) {
  switch (item.type) {
    case ContentType::Text: {
      std::string out = "{\"content\": ";
      json::append_json_string(out, escaper.apply(item.text.value_or("")));
      out.push_back('}');
      return out;
    }
    case ContentType::Image: {
      std::string out = "{\"image_content\": ";
      if (item.image) json::append_json_string(out, item.image->template_placeholder);
      out.push_back('}');
      return out;
    }
    case ContentType::Document:
      if (!item.document) return "null";
      // Nothing to escape: write the caller's value without copying it first.
      return escaper.empty() ? json::dump_python_style(*item.document)
                             : json::dump_python_style(escaper.apply_deep(*item.document));
    case ContentType::Multipart: {
      std::string out = "[";
      bool first = true;
      if (item.multipart) {
        for (const auto& part : *item.multipart) {
          if (!first) out += ", ";
          first = false;
          out += tool_result_text(part, escaper);
        }
      }
      out.push_back(']');
      return out;
    }
    default: return "null";  // refused by the walk before it gets here
  }
}

Result<Json, TessilError> prepare_template_messages(const std::vector<Message>& messages,
                                                    bool documents_present,
                                                    const SpecialTokenEscaper& escaper) {
  TemplateMessageSink sink(escaper, messages.size());
  auto walked = walk_messages(messages, documents_present, escaper, sink);
  if (!walked) return unexpected(std::move(walked.error()));
  return sink.take();
}

Json prepare_template_tools(const std::vector<Tool>& tools) {
  Json out = json::array_with_capacity(tools.size());
  for (const auto& tool : tools) {
    Json definition = json::object_with_capacity(2);
    definition["description"] = json::json_escape_inner(tool.description);
    definition["json_schema"] = json::dump_python_style(tool.parameters);
    Json t = json::object_with_capacity(2);
    t["name"] = json::json_escape_inner(tool.name);
    t["definition"] = std::move(definition);
    out.push_back(std::move(t));
  }
  return out;
}

Json prepare_document_texts(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper) {
  Json out = json::array_with_capacity(documents.size());
  for (const auto& document : documents)
    out.push_back(escaper.empty() ? json::dump_python_style(document)
                                  : json::dump_python_style(escaper.apply_deep(document)));
  return out;
}

bool has_top_level_multipart(const std::vector<Message>& messages) noexcept {
  for (const auto& m : messages)
    for (const auto& item : m.content)
      if (item.type == ContentType::Multipart) return true;
  return false;
}

}  // namespace tessil::prompt
