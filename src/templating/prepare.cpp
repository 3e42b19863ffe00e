/*
 * Turns chat messages into the template's JSON: each non-tool message becomes one turn {role,
 * tool_calls, content, tool_results}, and a run of consecutive tool messages merges into one TOOL
 * turn whose results are grouped by call number. MessageWalk carries state across the whole list
 * (the call numbering and the tool call ids seen so far), so prepare_template_messages feeds it
 * every message in order and stops at the first error. Tool calls, tool results, tools and
 * documents end up as JSON text strings rather than nested objects.
 */
#include "templating/prepare.hpp"

#include <unordered_set>

#include "templating/citation_tags.hpp"
#include "templating/json_input.hpp"
#include "templating/tool_call_numbering.hpp"
#include "util/json_text.hpp"

namespace tessil::templating {
namespace {

// Any role outside these four renders as "UNKNOWN" rather than failing.
std::string_view upper_role(Role role) noexcept {
  switch (role) {
    case Role::System: return "SYSTEM";
    case Role::User: return "USER";
    case Role::Chatbot: return "CHATBOT";
    case Role::Tool: return "TOOL";
    default: return "UNKNOWN";
  }
}

// An object with room for `n` keys: growing an ordered object copies its
// entries, values included.
Json object_with_capacity(std::size_t n) {
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(n);
  return o;
}

// Keys go in this fixed order, which an ordered object keeps, and all four fit the reserved room
// without the object growing.
Json new_template_message(Role role) {
  Json m = object_with_capacity(4);
  auto& entries = m.get_ref<Json::object_t&>();
  entries.emplace_back("role", upper_role(role));
  entries.emplace_back("tool_calls", Json::array());
  entries.emplace_back("content", Json::array());
  entries.emplace_back("tool_results", Json::array());
  return m;
}

TessilError invalid(std::string message) { return TessilError::validation(std::move(message)); }

// The text by which one content item of a tool message appears among the
// results; `nested` is true inside a multipart item.
Result<std::string, TessilError> tool_result_text(const Content& item, bool nested,
                                                  const SpecialTokenEscaper& escaper) {
  // Text gives `{"content": ...}` with the text escaped, Image gives `{"image_content": ...}` with
  // the placeholder unescaped, Document gives its Python-style dump, and Multipart joins its
  // parts' texts into one list. For example, parts Text "hi" (left as is by the escaper) and Image
  // "p" give `[{"content": "hi"}, {"image_content": "p"}]`. Only one level of nesting is allowed,
  // and a document may appear only at the top.
  switch (item.type) {
    case ContentType::Text: {
      if (!item.text) return unexpected(invalid("text content type must have text field"));
      std::string out = "{\"content\": ";
      json_text::append_json_string(out, escaper.apply(*item.text));
      out.push_back('}');
      return out;
    }
    case ContentType::Thinking:
      return unexpected(invalid("thinking content type cannot be used in tool messages"));
    case ContentType::Image: {
      if (!item.image) return unexpected(invalid("image content type must have image field"));
      std::string out = "{\"image_content\": ";
      json_text::append_json_string(out, item.image->template_placeholder);
      out.push_back('}');
      return out;
    }
    case ContentType::Document:
      if (!item.document) return unexpected(invalid("document content type must have document field"));
      if (nested) return unexpected(invalid("document content cannot be nested in multipart content"));
      // Nothing to escape: write the caller's value without copying it first.
      return escaper.empty() ? json_text::dump_python_style(*item.document)
                             : json_text::dump_python_style(escaper.apply_deep(*item.document));
    case ContentType::Multipart: {
      if (!item.multipart)
        return unexpected(invalid("multipart content type must have multipart field"));
      if (nested)
        return unexpected(invalid("multipart content cannot be nested in other multipart content"));
      std::string out = "[";
      bool first = true;
      for (const auto& part : *item.multipart) {
        auto text = tool_result_text(part, true, escaper);
        // The first failing part's error is returned as the whole item's error.
        if (!text) return text;
        if (!first) out += ", ";
        first = false;
        out += *text;
      }
      out.push_back(']');
      return out;
    }
    default: return unexpected(invalid("invalid content type"));
  }
}

class MessageWalk {
 public:
  MessageWalk(bool documents_present, const SpecialTokenEscaper& escaper)
      : numbering_(documents_present), escaper_(escaper) {}

  // Must be called for each message in list order, since a tool message merges with the turn
  // before it and call ids are checked against earlier messages.
  Result<void, TessilError> add(const Message& message, std::size_t position) {
    return message.role == Role::Tool ? add_tool(message, position) : add_turn(message, position);
  }

  // Moves the built array out; call it once, after the last add.
  Json take() { return std::move(out_); }

 private:
  Result<void, TessilError> add_tool(const Message& message, std::size_t position) {
    if (!message.tool_call_id)
      return unexpected(invalid("tool message[" + std::to_string(position) + "] missing tool_call_id"));
    // A tool message right after another tool message joins that TOOL turn; after any other turn,
    // a new TOOL turn begins.
    if (out_.empty() || out_.back()["role"] != "TOOL") out_.push_back(new_template_message(Role::Tool));
    const std::uint64_t index = numbering_.index_of(*message.tool_call_id);

    // Results of the same call within one merged tool turn share an entry.
    Json& entries = out_.back()["tool_results"];
    Json* entry = nullptr;
    // Only this TOOL turn is searched, so results of one call that are split by another turn get
    // separate entries.
    for (auto& e : entries) {
      if (e["tool_call_id"].get<std::uint64_t>() == index) {
        entry = &e;
        break;
      }
    }
    if (!entry) {
      Json e = object_with_capacity(2);
      e["tool_call_id"] = index;
      e["documents"] = Json::array();
      entries.push_back(std::move(e));
      entry = &entries.back();
    }
    Json& documents = (*entry)["documents"];
    // Each content item becomes one document string; the first item that fails ends the walk, with
    // earlier documents already added.
    for (const auto& item : message.content) {
      auto text = tool_result_text(item, false, escaper_);
      if (!text) return unexpected(std::move(text.error()));
      documents.push_back(std::move(*text));
    }
    return {};
  }

  // Every call is checked before the turn is built, in call order: the role check first, then the
  // empty id, then reuse of the id anywhere earlier in the list. A message without calls passes
  // whatever its role.
  Result<void, TessilError> add_turn(const Message& message, std::size_t position) {
    std::vector<std::uint64_t> call_indices;
    call_indices.reserve(message.tool_calls.size());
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

    Json turn = new_template_message(message.role);
    Json& content = turn["content"];
    const std::size_t item_count = message.content.size();
    for (std::size_t k = 0; k < item_count; ++k) {
      const Content& item = message.content[k];
      // One item takes every citation; otherwise the first item (the
      // reasoning) takes the thinking citations and the second the answer's.
      const CitationSelection selection = item_count == 1 ? CitationSelection::All
                                          : k == 0        ? CitationSelection::ThinkingOnly
                                          : k == 1        ? CitationSelection::AnswerOnly
                                                          : CitationSelection::None;
      std::string_view type;
      std::string data;
      // Unknown items add no entry, yet they still count in k, so the citation selection follows
      // an item's place in message.content; from the third item onward, items get no tags.
      switch (item.type) {
        case ContentType::Unknown: continue;
        case ContentType::Text:
          type = "text";
          // System text is written as given: neither escaped nor tagged.
          if (message.role == Role::System) {
            data = item.text.value_or("");
          } else {
            data = write_citation_tags(escaper_.apply(item.text.value_or("")), message.citations,
                                       selection);
          }
          break;
        case ContentType::Thinking:
          type = "thinking";
          data = write_citation_tags(escaper_.apply(item.thinking.value_or("")), message.citations,
                                     selection);
          break;
        case ContentType::Image:
          type = "image";
          // An image item without an image still gets an entry, with empty data.
          if (item.image) data = item.image->template_placeholder;
          break;
        case ContentType::Document:
          return unexpected(invalid("content type object is not supported for non-tool messages"));
        case ContentType::Multipart:
          return unexpected(invalid("content type multipart is not supported for non-tool messages"));
      }
      // Room for the key the Jinja conversion adds after type's name.
      Json entry = object_with_capacity(3);
      entry.get_ref<Json::object_t&>().emplace_back("type", type);
      entry.get_ref<Json::object_t&>().emplace_back("data", std::move(data));
      content.push_back(std::move(entry));
    }

    Json& calls = turn["tool_calls"];
    for (std::size_t i = 0; i < message.tool_calls.size(); ++i) {
      const ToolCall& call = message.tool_calls[i];
      // Parameters must parse as JSON text; the call is stored as a rendered string, not an
      // object.
      auto parameters = parse_json_text(call.parameters);
      if (!parameters) return unexpected(std::move(parameters.error()));
      calls.push_back(tool_call_text(call_indices[i], call.name, *parameters));
    }
    // The turn is appended only after every check has passed, so a failing non-tool message leaves
    // the array as it was.
    out_.push_back(std::move(turn));
    return {};
  }

  ToolCallNumbering numbering_;
  const SpecialTokenEscaper& escaper_;
  std::unordered_set<std::string> seen_call_ids_;  // ids of chatbot tool calls only
  Json out_ = Json::array();
};

}  // namespace

// The index is written as a quoted decimal string and the parameters as their Python-style dump;
// for example, index 2 and name "f" begin `{"tool_call_id": "2", "tool_name": "f", "parameters":
// `.
std::string tool_call_text(std::uint64_t index, std::string_view name, const Json& parameters) {
  std::string out = "{\"tool_call_id\": \"";
  out += std::to_string(index);
  out += "\", \"tool_name\": ";
  json_text::append_json_string(out, name);
  out += ", \"parameters\": ";
  out += json_text::dump_python_style(parameters);
  out.push_back('}');
  return out;
}

// Each message's position in the list goes into the error messages that name it.
Result<Json, TessilError> prepare_template_messages(const std::vector<Message>& messages,
                                                    bool documents_present,
                                                    const SpecialTokenEscaper& escaper) {
  MessageWalk walk(documents_present, escaper);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto added = walk.add(messages[i], i);
    if (!added) return unexpected(std::move(added.error()));
  }
  return walk.take();
}

// Name and description are JSON-escaped as string contents and the schema becomes Python-style
// text; no special-token escaper is applied here.
Json prepare_template_tools(const std::vector<Tool>& tools) {
  Json out = Json::array();
  for (const auto& tool : tools) {
    Json definition = object_with_capacity(2);
    definition["description"] = json_text::json_escape_inner(tool.description);
    definition["json_schema"] = json_text::dump_python_style(tool.parameters);
    Json t = object_with_capacity(2);
    t["name"] = json_text::json_escape_inner(tool.name);
    t["definition"] = std::move(definition);
    out.push_back(std::move(t));
  }
  return out;
}

// An empty escaper skips apply_deep, and each document is dumped as given.
Json prepare_document_texts(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(documents.size());
  for (const auto& document : documents)
    out.push_back(escaper.empty() ? json_text::dump_python_style(document)
                                  : json_text::dump_python_style(escaper.apply_deep(document)));
  return out;
}

// Checks only each message's own content items; returns true at the first multipart found and
// false for an empty list.
bool has_top_level_multipart(const std::vector<Message>& messages) noexcept {
  for (const auto& m : messages)
    for (const auto& item : m.content)
      if (item.type == ContentType::Multipart) return true;
  return false;
}

}  // namespace tessil::templating
