/*
 * Turns caller messages into a PreparedConversation: flat lists of turns, content, tool calls,
 * results and result-call groups, with each turn holding begin/end ranges into those lists.
 * MessageWalk takes the messages in order, sending tool messages to add_tool and all others to
 * add_turn, and consecutive tool messages merge into one TOOL turn. The first message that breaks
 * a rule stops the walk with a validation error. tool_call_text and tool_result_text render a
 * single call or result as the JSON-like text a template shows.
 */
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
    // Any role other than these four is labelled "UNKNOWN".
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
      // A document is allowed only as a top-level item of a tool message.
      if (nested) return unexpected(invalid("document content cannot be nested in multipart content"));
      return {};
    case ContentType::Multipart:
      if (!item.multipart)
        return unexpected(invalid("multipart content type must have multipart field"));
      if (nested)
        return unexpected(invalid("multipart content cannot be nested in other multipart content"));
      // Parts are checked with nested set to true, so multipart nesting is at most one level deep
      // and the recursion stops there.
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
  // With no citations, or none selected, the text is moved through unchanged.
  if (citations.empty() || selection == CitationSelection::None) return text;
  return write_citation_tags(text, citations, selection);
}

bool has_top_level_multipart(const std::vector<Message>& messages) noexcept {
  // Only a message's direct content items are examined.
  for (const auto& m : messages)
    for (const auto& item : m.content)
      if (item.type == ContentType::Multipart) return true;
  return false;
}

class MessageWalk {
 public:
  MessageWalk(bool documents_present, const SpecialTokenEscaper& escaper,
              const std::vector<Message>& messages)
      : numbering_(documents_present), escaper_(escaper) {
    // Totals over all messages size the content, turn and tool-call lists up front; the result
    // lists grow as needed.
    std::size_t items = 0, calls = 0;
    for (const Message& m : messages) {
      items += m.content.size();
      calls += m.tool_calls.size();
    }
    out_.turns.reserve(messages.size());
    out_.content.reserve(items);
    out_.tool_calls.reserve(calls);
  }

  // Moves the conversation out, so the walk is spent afterwards.
  PreparedConversation take() { return std::move(out_); }

  Result<void, TessilError> add(const Message& message, std::size_t position) {
    auto added = message.role == Role::Tool ? add_tool(message, position) : add_turn(message, position);
    // The next message uses this flag to decide whether it extends the current tool turn.
    previous_was_tool_ = message.role == Role::Tool;
    return added;
  }

 private:
  Result<void, TessilError> add_tool(const Message& message, std::size_t position) {
    if (!message.tool_call_id)
      return unexpected(invalid("tool message[" + std::to_string(position) + "] missing tool_call_id"));
    const std::uint64_t index = numbering_.index_of(*message.tool_call_id);
    // A new TOOL turn is opened only after a message that is not a tool message. Its ranges start
    // empty at the current end of each list, and later consecutive tool messages extend them.
    if (!previous_was_tool_) {
      PreparedTurn& turn = out_.turns.emplace_back();
      turn.role = upper_role(Role::Tool);
      turn.result_calls = {size32(out_.result_calls), size32(out_.result_calls)};
      turn.results = {size32(out_.results), size32(out_.results)};
    }
    PreparedTurn& turn = out_.turns.back();
    const std::uint32_t call = call_of(turn, index);
    for (const auto& item : message.content) {
      auto checked = check_tool_result(item, false);
      if (!checked) return checked;
      // A result keeps a pointer to the caller's content item, so the conversation must not
      // outlive the messages.
      out_.results.push_back({call, &item});
    }
    // Updated after each message, so the range covers every message merged into this turn.
    turn.results.end = size32(out_.results);
    return {};
  }

  template <class T>
  static std::uint32_t size32(const std::vector<T>& list) noexcept {
    return static_cast<std::uint32_t>(list.size());
  }

  // Results of the same call within one merged tool turn share a group.
  std::uint32_t call_of(PreparedTurn& turn, std::uint64_t index) {
    // Linear search within this turn's groups. Example: results for call indices 2, 5 and 2 get
    // groups 0, 1 and 0, and result_calls gains [2, 5].
    for (std::uint32_t i = 0; i < turn.result_calls.size(); ++i)
      if (out_.result_calls[turn.result_calls.begin + i] == index) return i;
    out_.result_calls.push_back(index);
    turn.result_calls.end = size32(out_.result_calls);
    return static_cast<std::uint32_t>(turn.result_calls.size() - 1);
  }

  Result<void, TessilError> add_turn(const Message& message, std::size_t position) {
    // The member vector is reused so its storage survives from turn to turn.
    std::vector<std::uint64_t>& call_indices = call_indices_;
    call_indices.clear();
    for (const auto& call : message.tool_calls) {
      // This role check runs only when the message has tool calls.
      if (message.role != Role::Chatbot)
        return unexpected(invalid("tool calls are only supported for chatbot/assistant messages"));
      if (call.id.empty())
        return unexpected(
            invalid("message[" + std::to_string(position) + "] has tool call with empty id"));
      // Duplicate ids are refused across the whole conversation. Tool messages do not add ids
      // here, so several results may name the same call.
      if (!seen_call_ids_.insert(call.id).second)
        return unexpected(invalid("message[" + std::to_string(position) +
                                  "] has duplicate tool call id: " + call.id));
      // Numbers are assigned during validation, in message order, before the turn is emitted.
      call_indices.push_back(numbering_.index_of(call.id));
    }

    PreparedTurn& turn = out_.turns.emplace_back();
    turn.role = upper_role(message.role);
    std::vector<PreparedContent>& content = out_.content;
    turn.content.begin = size32(content);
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
        // Unknown items are skipped and leave no entry.
        case ContentType::Unknown: continue;
        case ContentType::Text:
          // System text is neither escaped nor given citation tags.
          if (message.role == Role::System) {
            content.push_back({"text", item.text.value_or("")});
          } else {
            content.push_back({"text", with_citations(escaper_.apply(item.text.value_or("")),
                                                           message.citations, selection)});
          }
          break;
        case ContentType::Thinking:
          content.push_back({"thinking", with_citations(escaper_.apply(item.thinking.value_or("")),
                                                             message.citations, selection)});
          break;
        case ContentType::Image:
          // An image item without image data gets an empty placeholder.
          content.push_back({"image", item.image ? item.image->template_placeholder : std::string()});
          break;
        case ContentType::Document:
          return unexpected(invalid("content type object is not supported for non-tool messages"));
        case ContentType::Multipart:
          return unexpected(invalid("content type multipart is not supported for non-tool messages"));
      }
    }

    turn.content.end = size32(content);
    turn.tool_calls.begin = size32(out_.tool_calls);
    for (std::size_t i = 0; i < message.tool_calls.size(); ++i) {
      const ToolCall& call = message.tool_calls[i];
      auto parameters = json::parse_json_text(call.parameters);
      if (!parameters) return unexpected(std::move(parameters.error()));
      // call_indices[i] lines up with tool_calls[i] because the first loop pushed exactly one
      // index per call, in order.
      out_.tool_calls.push_back({call_indices[i], &call, std::move(*parameters)});
    }
    turn.tool_calls.end = size32(out_.tool_calls);
    return {};
  }

  ToolCallNumbering numbering_;
  const SpecialTokenEscaper& escaper_;
  PreparedConversation out_;
  std::unordered_set<std::string> seen_call_ids_;  // ids of chatbot tool calls only
  bool previous_was_tool_ = false;
  std::vector<std::uint64_t> call_indices_;  // of the current turn; kept to reuse its storage
};

}  // namespace

Result<PreparedConversation, TessilError> prepare_conversation(const std::vector<Message>& messages,
                                                               bool documents_present,
                                                               const SpecialTokenEscaper& escaper,
                                                               bool multipart_allowed) {
  // Multipart content is refused before the walk starts, ahead of any rule applied to each
  // message.
  if (!multipart_allowed && has_top_level_multipart(messages))
    return unexpected(invalid("multipart content type is not supported for quorin 3"));
  MessageWalk walk(documents_present, escaper, messages);
  // i is the message's position in the caller's list and appears in error messages.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto added = walk.add(messages[i], i);
    if (!added) return unexpected(std::move(added.error()));
  }
  return walk.take();
}

// Example: index 1 and name "search" give {"tool_call_id": "1", "tool_name": "search",
// "parameters": followed by the dumped parameters and a closing brace. The index is written as a
// quoted string.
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
      // Text is escaped and then written as a quoted JSON string.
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
      // A document item without a document is written as null.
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
          // Parts are rendered recursively and joined with ", " inside brackets.
          out += tool_result_text(part, escaper);
        }
      }
      out.push_back(']');
      return out;
    }
    default: return "null";  // refused by the walk before it gets here
  }
}

}  // namespace tessil::prompt
