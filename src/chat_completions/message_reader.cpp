// Reading one chat-completions message into a Message: roles, string or
// parts content, image parts, assistant tool calls, reasoning and citations,
// tool results. External interface: read_message (message_reader.hpp).
#include "chat_completions/message_reader.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/json_input.hpp"

namespace tessil::chat {
namespace {

// Reads the text of `content`: a string, or a list of parts. `on_text` takes
// each text, `on_image` each image part (user turns only allow them).
template <class OnText, class OnImage>
Issue read_parts(const Json& content, const Path& path, bool allow_images, OnText on_text, OnImage on_image) {
  // A null content adds no items; read_message refuses null before this call on every turn but an
  // assistant's.
  if (content.is_null()) return {};
  // A bare string is one text, handed whole to on_text, whose issue is returned as is.
  if (content.is_string()) return on_text(content.get_ref<const std::string&>());
  if (!content.is_array()) return chat::issue(path, "expected a string, an array of content parts or null");
  // Parts are read in order and the first issue ends the read, so items from the parts before a
  // failing one are already in the message.
  for (std::size_t i = 0; i < content.size(); ++i) {
    const Json& part = content[i];
    const Path at = path.index(i);
    if (auto e = expect_object(part, at)) return e;
    const auto type = part.find("type");
    if (type == part.end() || !type->is_string()) return chat::issue(at.key("type"), "missing or not a string");
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "text") {
      // A text part takes only the keys type and text; any other key is refused by its own path.
      for (const auto& [k, _] : part.items())
        if (k != "type" && k != "text") return chat::issue(at.key(k), "unknown key of a text part");
      const auto text = part.find("text");
      if (text == part.end()) return chat::issue(at.key("text"), "missing");
      if (auto e = expect_string(*text, at.key("text"))) return e;
      if (auto e = on_text(text->get_ref<const std::string&>())) return e;
    } else if (kind == "image_url") {
      // read_message passes allow_images only for user turns, so an image part on any other turn
      // ends the read here.
      if (!allow_images) return chat::issue(at.key("type"), "image parts are only read on user turns");
      // The part's other keys are not looked at; on_image gets only the part's path, and the item
      // it adds stands for the image by the placeholder text.
      if (auto e = on_image(at)) return e;
    } else if (kind == "refusal") {
      return chat::issue(at.key("type"), "refusal parts have no place in a Quorin prompt");
    } else {
      // Any other part type is refused with its name quoted in the message.
      return chat::issue(at.key("type"), "content parts of type \"" + kind +
                                             "\" cannot be written into a Quorin prompt; only text and image_url are read");
    }
  }
  return {};
}

// Wraps one text as a Text item; every role but tool turns its texts into these.
Content text_item(std::string text) {
  Content c;
  c.type = ContentType::Text;
  c.text = std::move(text);
  return c;
}

// A tool result: text holding a JSON object is that object; any other text
// becomes {"content": text}, so that every result is one document the model
// can cite by its index.
Content tool_result_item(const std::string& text) {
  Content c;
  c.type = ContentType::Document;
  // Text such as 42, which is no object, and text that fails to parse both become {"content":
  // text}; text holding an object such as {"a":1} is kept as that object.
  auto parsed = json::parse_json_text(text);
  if (parsed && parsed->is_object())
    c.document = std::move(*parsed);
  else
    c.document = Json{{"content", text}};
  return c;
}

Issue read_tool_call(const Json& call, const Path& at, ToolCall& out) {
  if (auto e = expect_object(call, at)) return e;
  // Keys are read in the object's order; a missing type key is accepted, while id and a function
  // name are required after the loop.
  for (const auto& [k, v] : call.items()) {
    if (k == "id") {
      if (auto e = expect_string(v, at.key(k))) return e;
      out.id = v.get<std::string>();
    } else if (k == "type") {
      // Only a value equal to the string "function" passes; a non-string type fails the same
      // check.
      if (v != "function") return chat::issue(at.key(k), "only \"function\" tool calls are read");
    } else if (k == "function") {
      if (auto e = expect_object(v, at.key(k))) return e;
      // Tracks whether arguments appeared at all, so that a call without them gets "{}" below.
      bool has_arguments = false;
      for (const auto& [fk, fv] : v.items()) {
        const Path fat = at.key(k).key(fk);
        if (fk == "name") {
          if (auto e = expect_string(fv, fat)) return e;
          out.name = fv.get<std::string>();
        } else if (fk == "arguments") {
          has_arguments = true;
          // Many clients send the arguments as an object rather than the
          // JSON text the wire format asks for; both are read.
          if (fv.is_object()) {
            out.parameters = fv.dump();
          } else if (fv.is_string()) {
            // A string must parse and hold an object; the caller's own text is kept, not a
            // re-serialization of the parsed value.
            auto parsed = json::parse_json_text(fv.get_ref<const std::string&>());
            if (!parsed) return chat::issue(fat, "not JSON text: " + parsed.error().message);
            if (!parsed->is_object()) return chat::issue(fat, "must hold a JSON object");
            out.parameters = fv.get<std::string>();
          } else {
            return chat::issue(fat, "expected JSON text or an object");
          }
        } else {
          return chat::issue(fat, "unknown key of a function call (name, arguments)");
        }
      }
      // Checked inside the function block so the path names function.name; an empty name counts as
      // missing.
      if (out.name.empty()) return chat::issue(at.key(k).key("name"), "missing");
      if (!has_arguments) out.parameters = "{}";
    } else {
      return chat::issue(at.key(k), "unknown key of a tool call (id, type, function)");
    }
  }
  // An empty id counts as missing, like an absent one.
  if (out.id.empty()) return chat::issue(at.key("id"), "missing or empty");
  // Reached only when no function key came, since a function without a name has already failed
  // above.
  if (out.name.empty()) return chat::issue(at.key("function"), "missing");
  return {};
}

// Accepts unsigned or non-negative signed integers: 3 passes, -1 fails, and 2.5 fails since a
// float is neither integer kind; on false, out is left untouched.
bool read_index(const Json& v, std::uint64_t& out) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return false;
  out = v.get<std::uint64_t>();
  return true;
}

// The citations extension of an earlier answer, as the stream wrote them;
// keys beyond those read back are ignored, as for our own citation records.
Issue read_citations(const Json& v, const Path& path, std::vector<FilterCitation>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return chat::issue(path, "expected an array of citations");
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Json& c = v[i];
    const Path at = path.index(i);
    // Every malformed citation gets this one message at the citation's own path, not at the
    // failing key.
    const auto bad = [&] {
      return chat::issue(at, "a citation needs start_index, end_index, text and sources "
                             "(each with tool_call_index and tool_result_indices)");
    };
    if (!c.is_object()) return bad();
    FilterCitation citation;
    const auto start = c.find("start_index"), end = c.find("end_index"), text = c.find("text"),
               sources = c.find("sources"), thinking = c.find("is_thinking");
    // start_index, end_index, text and sources are required; is_thinking is optional and, when
    // present, must be a boolean.
    if (start == c.end() || end == c.end() || text == c.end() || sources == c.end()) return bad();
    if (!read_index(*start, citation.start_index) || !read_index(*end, citation.end_index)) return bad();
    if (!text->is_string() || !sources->is_array()) return bad();
    citation.text = text->get<std::string>();
    if (thinking != c.end() && !thinking->is_boolean()) return bad();
    citation.is_thinking = thinking != c.end() && thinking->get<bool>();
    // An empty sources array is accepted, giving a citation with no sources; each source needs
    // tool_call_index and a tool_result_indices array of indices.
    for (const Json& s : *sources) {
      Source source;
      if (!s.is_object()) return bad();
      const auto call = s.find("tool_call_index"), results = s.find("tool_result_indices");
      if (call == s.end() || results == s.end() || !results->is_array()) return bad();
      if (!read_index(*call, source.tool_call_index)) return bad();
      for (const Json& r : *results) {
        std::uint64_t index = 0;
        if (!read_index(r, index)) return bad();
        source.tool_result_indices.push_back(index);
      }
      citation.sources.push_back(std::move(source));
    }
    out.push_back(std::move(citation));
  }
  return {};
}

}  // namespace

// Reads the role first, since every later key is judged by it; then the reasoning, then each key
// in the object's order. The first issue ends the read with out partly filled.
Issue read_message(const MessageReading& reading, const Json& m, const Path& at, Message& out) {
  if (auto e = expect_object(m, at)) return e;
  const auto role_it = m.find("role");
  if (role_it == m.end()) return chat::issue(at.key("role"), "missing");
  if (auto e = expect_string(*role_it, at.key("role"))) return e;
  const std::string& role = role_it->get_ref<const std::string&>();
  if (role == "system" || role == "developer") out.role = Role::System;
  else if (role == "user") out.role = Role::User;
  else if (role == "assistant") out.role = Role::Chatbot;
  else if (role == "tool") out.role = Role::Tool;
  else
    return chat::issue(at.key("role"), "unknown role \"" + role +
                                           "\", expected one of: system, developer, user, assistant, tool");

  // Tool turns make each text a document through tool_result_item; other roles make a text item.
  const auto on_text = [&](const std::string& text) -> Issue {
    out.content.push_back(out.role == Role::Tool ? tool_result_item(text) : text_item(text));
    return {};
  };
  const auto on_image = [&](const Path& part) -> Issue {
    // Without the request's image_placeholder there is nothing to put in an image's place, so the
    // part is refused.
    if (!reading.image_placeholder)
      return chat::issue(part, "an image part needs the request's `image_placeholder` (the text the "
                               "caller's runtime replaces with the image)");
    Content c;
    c.type = ContentType::Image;
    c.image = Image{*reading.image_placeholder};
    out.content.push_back(std::move(c));
    return {};
  };

  // The thinking of an earlier answer goes before its text.
  if (out.role == Role::Chatbot) {
    // Read before the key loop so the Thinking item comes before any content item whatever the
    // object's key order; the loop then skips the key.
    const auto reasoning = m.find("reasoning_content");
    if (reasoning != m.end() && !reasoning->is_null()) {
      if (auto e = expect_string(*reasoning, at.key("reasoning_content"))) return e;
      Content c;
      c.type = ContentType::Thinking;
      c.thinking = reasoning->get<std::string>();
      out.content.push_back(std::move(c));
    }
  }

  // Role-specific keys count only on their role: tool_calls on a user message falls through to the
  // unknown-key issue naming role "user".
  for (const auto& [k, v] : m.items()) {
    const Path kat = at.key(k);
    if (k == "role") continue;
    if (k == "content") {
      // Null content passes only for assistant turns, where it adds nothing.
      if (v.is_null() && out.role != Role::Chatbot) return chat::issue(kat, "null content is only read on assistant turns");
      // Images are allowed only when the role is User.
      if (auto e = read_parts(v, kat, out.role == Role::User, on_text, on_image)) return e;
    } else if (k == "name") {
      // The name key is refused on every role.
      return chat::issue(kat, "participant names have no place in a Quorin prompt");
    } else if (out.role == Role::Chatbot && k == "tool_calls") {
      // A null tool_calls means no calls.
      if (v.is_null()) continue;
      if (!v.is_array()) return chat::issue(kat, "expected an array");
      for (std::size_t i = 0; i < v.size(); ++i) {
        ToolCall call;
        if (auto e = read_tool_call(v[i], kat.index(i), call)) return e;
        out.tool_calls.push_back(std::move(call));
      }
    } else if (out.role == Role::Chatbot && k == "reasoning_content") {
      continue;  // read above
    } else if (out.role == Role::Chatbot && k == "citations") {
      if (auto e = read_citations(v, kat, out.citations)) return e;
    } else if (out.role == Role::Chatbot && k == "refusal") {
      // refusal is accepted only as null.
      if (!v.is_null()) return chat::issue(kat, "refusal text has no place in a Quorin prompt");
    } else if (out.role == Role::Chatbot && (k == "audio" || k == "function_call")) {
      if (!v.is_null()) return chat::issue(kat, "not part of the Quorin formats");
    } else if (out.role == Role::Tool && k == "tool_call_id") {
      if (auto e = expect_string(v, kat)) return e;
      out.tool_call_id = v.get<std::string>();
    } else {
      return chat::issue(kat, "unknown key for a message of role \"" + role + "\"");
    }
  }
  // A tool turn needs its tool_call_id; its content may be absent, leaving it with no items.
  if (out.role == Role::Tool && !out.tool_call_id) return chat::issue(at.key("tool_call_id"), "missing");
  return {};
}

}  // namespace tessil::chat
