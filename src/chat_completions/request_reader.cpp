// Reading a chat-completions request into the render and filter options of a
// Quorin format: the request's top-level keys and extensions; the messages
// are message_reader's. External interface: read_chat_request,
// read_chat_request_json, render_chat_request (tessil/chat_completions.hpp).
//
// Every key has one of three fates, so that nothing is dropped unseen: it is
// mapped onto our records, it is handed back untouched in `generation` (the
// sampler's business, not the prompt's), or it is refused with an error that
// names it and says why.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "chat_completions/key_path.hpp"
#include "chat_completions/message_reader.hpp"
#include "json/json_input.hpp"
#include "prompt/conversation/tool_call_numbering.hpp"
#include "tessil/chat_completions.hpp"
#include "tessil/formats.hpp"

namespace tessil {
namespace {

using chat::expect_object;
using chat::expect_string;
using chat::Issue;
using chat::Path;

// Keys the sampler or the serving layer reads; passed through as given.
constexpr std::array<std::string_view, 19> kGenerationKeys = {
    "model",       "stream",           "stream_options", "max_tokens",   "max_completion_tokens",
    "temperature", "top_p",            "top_k",          "min_p",        "seed",
    "presence_penalty", "frequency_penalty", "repetition_penalty", "logit_bias", "user",
    "metadata",    "store",            "service_tier",   "prompt_cache_key"};

// Keys that ask for something this layer cannot give, with the reason.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRefusedKeys = {{
    {"audio", "audio output is not part of the Quorin formats"},
    {"modalities", "only text output is supported"},
    {"prediction", "predicted outputs are the model runtime's business, not the prompt layer's"},
    {"functions", "the legacy function-calling form is not read; give `tools`"},
    {"function_call", "the legacy function-calling form is not read; give `tool_choice`"},
    {"web_search_options", "built-in web search is not part of the Quorin formats; offer a tool"},
    {"top_logprobs", "token log-probabilities come from the model runtime, not the prompt layer"},
}};

// The settings message reading needs, built before the top-level keys are read, together with the
// format that some keys are checked against.
struct Reader {
  ChatFormat format;
  chat::MessageReading messages;
};

// Each tool must be an object whose function object has a non-empty name; its type key may be left
// out but, if present, must equal "function". A null tools value adds none.
Issue read_tools(const Json& v, const Path& path, std::vector<Tool>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return chat::issue(path, "expected an array of function tools");
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Json& t = v[i];
    const Path at = path.index(i);
    if (auto e = expect_object(t, at)) return e;
    Tool tool;
    // Separates a tool with no function key from one whose function lacks a name, so each gets its
    // own path in the issue.
    bool has_function = false;
    for (const auto& [k, tv] : t.items()) {
      if (k == "type") {
        if (tv != "function") return chat::issue(at.key(k), "only \"function\" tools are read");
      } else if (k == "function") {
        has_function = true;
        if (auto e = expect_object(tv, at.key(k))) return e;
        for (const auto& [fk, fv] : tv.items()) {
          const Path fat = at.key(k).key(fk);
          if (fk == "name") {
            if (auto e = expect_string(fv, fat)) return e;
            tool.name = fv.get<std::string>();
          } else if (fk == "description") {
            if (auto e = expect_string(fv, fat)) return e;
            tool.description = fv.get<std::string>();
          } else if (fk == "parameters") {
            if (auto e = expect_object(fv, fat)) return e;
            // The schema object is kept whole, as given.
            tool.parameters = fv;
          } else if (fk == "strict") {
            // Only a strict of true is refused; any other value is left unread.
            if (fv == true)
              return chat::issue(fat, "the prompt cannot hold the model to the schema; strict decoding is "
                                      "the model runtime's business (set it false or leave it out)");
          } else {
            return chat::issue(fat, "unknown key of a function (name, description, parameters, strict)");
          }
        }
      } else {
        return chat::issue(at.key(k), "unknown key of a tool (type, function)");
      }
    }
    if (!has_function) return chat::issue(at.key("function"), "missing");
    if (tool.name.empty()) return chat::issue(at.key("function").key("name"), "missing or empty");
    out.push_back(std::move(tool));
  }
  return {};
}

// The prompt's numbering of tool calls, by the renderer's own numbering class
// fed the way the renderer feeds it: the documents first, then every id in
// order of first appearance, from tool turns and assistant calls alike.
ToolCallIdMap number_tool_calls(const std::vector<Message>& messages, bool has_documents) {
  // An id whose index_of falls below the map's current size is taken as numbered already and
  // skipped; any other id is stored at the next position, both in ids_by_index and in index_by_id.
  ToolCallIdMap map;
  prompt::ToolCallNumbering numbering(has_documents);
  // With documents, position 0 is held by an empty id, which id_of answers with nullptr.
  if (has_documents) map.ids_by_index.emplace_back();
  const auto add = [&](const std::string& id) {
    if (numbering.index_of(id) < map.ids_by_index.size()) return;
    map.index_by_id.emplace(id, map.ids_by_index.size());
    map.ids_by_index.push_back(id);
  };
  for (const Message& m : messages) {
    // Tool turns add their tool_call_id, which read_message requires; other turns add their calls'
    // ids, all in message order.
    if (m.role == Role::Tool)
      add(m.tool_call_id.value_or(""));
    else
      for (const ToolCall& c : m.tool_calls) add(c.id);
  }
  return map;
}

// Holds what the top-level keys ask for until every key has been read; read_chat_request then
// spreads it over the filter options and the render options of the format.
struct Extensions {
  std::vector<Json> documents;
  std::optional<ReasoningType> reasoning;
  std::optional<SafetyMode> safety_mode;
  std::optional<CitationQuality> citation_quality;
  std::optional<std::string> template_id;
  std::optional<std::string> json_schema;
  bool json_mode = false;
  // Set by tool_choice "none": the tools are then left out of the prompt and the filter is told
  // there are none.
  bool tools_off = false;
  std::vector<std::string> stops;
};

// "text" changes nothing, "json_object" turns on json_mode, and "json_schema" turns it on and also
// keeps the schema; a null value is as if the key were absent.
Issue read_response_format(const Json& v, const Path& path, Extensions& ext) {
  if (v.is_null()) return {};
  if (auto e = expect_object(v, path)) return e;
  const auto type = v.find("type");
  if (type == v.end() || !type->is_string()) return chat::issue(path.key("type"), "missing or not a string");
  if (*type == "text") return {};
  if (*type == "json_object") {
    ext.json_mode = true;
    return {};
  }
  if (*type != "json_schema")
    return chat::issue(path.key("type"), "expected \"text\", \"json_object\" or \"json_schema\"");
  const auto spec = v.find("json_schema");
  if (spec == v.end()) return chat::issue(path.key("json_schema"), "missing");
  if (auto e = expect_object(*spec, path.key("json_schema"))) return e;
  // Only the keys of json_schema are checked here; name and description are accepted but not kept.
  for (const auto& [k, v] : spec->items()) {
    const Path at = path.key("json_schema").key(k);
    if (k == "strict") {
      if (v == true)
        return chat::issue(at, "the prompt cannot hold the model to the schema; strict decoding is the model "
                               "runtime's business (set it false or leave it out)");
    } else if (k != "name" && k != "description" && k != "schema") {
      return chat::issue(at, "unknown key of a JSON schema format (name, description, schema, strict)");
    }
  }
  const auto schema = spec->find("schema");
  if (schema == spec->end()) return chat::issue(path.key("json_schema").key("schema"), "missing");
  if (auto e = expect_object(*schema, path.key("json_schema").key("schema"))) return e;
  ext.json_mode = true;
  // The schema is kept as compact text from dump.
  ext.json_schema = schema->dump();
  return {};
}

// A two-way setting given as a boolean or one of two words: for reasoning, true and "enabled" give
// Enabled, false and "disabled" give Disabled, and null leaves out unset.
template <class Enum>
Issue read_switch(const Json& v, const Path& path, std::string_view on, std::string_view off, Enum yes, Enum no,
                  std::optional<Enum>& out) {
  if (v.is_null()) return {};
  if (v.is_boolean()) {
    out = v.get<bool>() ? yes : no;
    return {};
  }
  if (v.is_string() && (v == on || v == off)) {
    out = v == on ? yes : no;
    return {};
  }
  return chat::issue(path, "expected true, false, \"" + std::string(on) + "\" or \"" + std::string(off) + "\"");
}

// Walks the request's keys in object order and stops at the first issue; messages, tools and
// extension values land in the out-parameters, generation keys in out.
Issue read_top_level(const Reader& reader, const Json& request, ChatRequest& out, std::vector<Message>& messages,
                     std::vector<Tool>& tools, Extensions& ext) {
  bool has_messages = false;
  for (const auto& [k, v] : request.items()) {
    const Path at = Path::root(k);
    if (k == "messages") {
      has_messages = true;
      if (!v.is_array()) return chat::issue(at, "expected an array of messages");
      for (std::size_t i = 0; i < v.size(); ++i) {
        Message m;
        if (auto e = chat::read_message(reader.messages, v[i], at.index(i), m)) return e;
        messages.push_back(std::move(m));
      }
    } else if (k == "tools") {
      if (auto e = read_tools(v, at, tools)) return e;
    } else if (k == "tool_choice") {
      // Only null, "auto" or "none" pass; any other value, such as an object naming a tool, is
      // refused.
      if (v.is_null() || v == "auto") continue;
      if (v == "none") {
        ext.tools_off = true;
        continue;
      }
      return chat::issue(at, "the Quorin formats cannot force a tool call; give \"auto\" or \"none\"");
    } else if (k == "parallel_tool_calls") {
      // null and true pass; false is refused.
      if (v.is_null() || v == true) continue;
      return chat::issue(at, "the Quorin formats cannot limit a turn to one tool call");
    } else if (k == "stop") {
      if (v.is_null()) continue;
      // A single string is one stop; an array gives one per element, and each is checked for being
      // a non-empty string.
      if (v.is_string()) {
        // An empty stop would end the stream at once.
        if (v.get_ref<const std::string&>().empty()) return chat::issue(at, "an empty stop sequence");
        ext.stops.push_back(v.get<std::string>());
        continue;
      }
      if (!v.is_array()) return chat::issue(at, "expected a string or an array of strings");
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (auto e = expect_string(v[i], at.index(i))) return e;
        if (v[i].get_ref<const std::string&>().empty()) return chat::issue(at.index(i), "an empty stop sequence");
        ext.stops.push_back(v[i].get<std::string>());
      }
    } else if (k == "response_format") {
      if (auto e = read_response_format(v, at, ext)) return e;
    } else if (k == "n") {
      // Only null or 1 passes.
      if (v.is_null() || v == 1) continue;
      return chat::issue(at, "one prompt gives one answer; several choices are the model runtime's business, "
                             "not the prompt layer's (run the stream once per sample)");
    } else if (k == "logprobs") {
      if (v.is_null() || v == false) continue;
      return chat::issue(at, "token log-probabilities come from the model runtime, not the prompt layer");
    } else if (k == "documents") {
      // A null documents value is read as an empty list; read_documents' error message is reported
      // at this key.
      auto docs = read_documents(v.is_null() ? Json::array() : v);
      if (!docs) return chat::issue(at, docs.error().message);
      ext.documents = std::move(*docs);
    } else if (k == "reasoning") {
      if (auto e = read_switch(v, at, "enabled", "disabled", ReasoningType::Enabled, ReasoningType::Disabled,
                               ext.reasoning))
        return e;
    } else if (k == "reasoning_effort") {
      // The common knob for reasoning models: "none" turns it off, any
      // effort turns it on (the Quorin formats have no levels).
      if (v.is_null()) continue;
      if (!v.is_string()) return chat::issue(at, "expected a string");
      // Any string but "none" enables reasoning. Since reasoning and reasoning_effort both set
      // ext.reasoning, whichever is read later in the key order wins.
      ext.reasoning = v == "none" ? ReasoningType::Disabled : ReasoningType::Enabled;
    } else if (k == "citation_quality") {
      if (auto e = read_switch(v, at, "on", "off", CitationQuality::On, CitationQuality::Off, ext.citation_quality))
        return e;
    } else if (k == "safety_mode") {
      if (v.is_null()) continue;
      // Refused on qrn4 and qrn5; a null value passes on any format.
      if (reader.format != ChatFormat::Qrn3)
        return chat::issue(at, "only the qrn3 format has a safety mode");
      if (v == "none") ext.safety_mode = SafetyMode::None;
      else if (v == "strict") ext.safety_mode = SafetyMode::Strict;
      else if (v == "contextual") ext.safety_mode = SafetyMode::Contextual;
      else return chat::issue(at, "expected \"none\", \"strict\" or \"contextual\"");
    } else if (k == "template_id") {
      if (auto e = expect_string(v, at)) return e;
      ext.template_id = v.get<std::string>();
    } else if (k == "image_placeholder") {
      continue;  // read before the messages
    } else if (std::find(kGenerationKeys.begin(), kGenerationKeys.end(), k) != kGenerationKeys.end()) {
      // Generation keys are copied as given; model is also kept as out.model when it is a string,
      // and a non-string model passes through without it.
      out.generation[k] = v;
      if (k == "model" && v.is_string()) out.model = v.get<std::string>();
    } else {
      // Keys in kRefusedKeys get their own reason; any other unknown key gets the general one.
      const auto refused = std::find_if(kRefusedKeys.begin(), kRefusedKeys.end(),
                                        [&key = k](const auto& r) { return r.first == key; });
      if (refused != kRefusedKeys.end()) return chat::issue(at, std::string(refused->second));
      return chat::issue(at, "not a chat-completions key this layer knows");
    }
  }
  // messages must be present; an empty array passes here.
  if (!has_messages) return chat::issue(Path::root("messages"), "missing");
  return {};
}

// The filter that reads what the chosen template teaches the model: the
// format table's output format for the format and template id.
FilterOptions filter_for(ChatFormat format, const Extensions& ext) {
  // The output format is set only when answer_format finds an entry for the format's name and the
  // template id, with an empty id when none was given; otherwise no output format is set on the
  // options.
  FilterOptions options;
  if (const OutputFormat* output = answer_format(to_string(format), ext.template_id.value_or("")))
    options.output_format(*output);
  // tools_off and the stops come from tool_choice and stop.
  if (ext.tools_off) options.no_tools();
  if (!ext.stops.empty()) options.with_exclusive_stops(ext.stops);
  return options;
}

template <class Options>
void fill_common(Options& o, std::vector<Message> messages, std::vector<Tool> tools, const Extensions& ext) {
  // Shared by both render option types. Tools are left out when tools_off, and a template_id also
  // turns on use_jinja; without one, template_id and use_jinja are not touched.
  o.messages = std::move(messages);
  o.documents = ext.documents;
  if (!ext.tools_off) o.available_tools = std::move(tools);
  o.json_mode = ext.json_mode;
  o.json_schema = ext.json_schema;
  o.reasoning_type = ext.reasoning;
  if (ext.template_id) {
    o.template_id = ext.template_id;
    o.use_jinja = true;
  }
}

}  // namespace

// Maps a format name to its ChatFormat by exact match; any other name, including another spelling
// or case, gives nullopt.
std::optional<ChatFormat> chat_format_from_name(std::string_view name) noexcept {
  if (name == "qrn3") return ChatFormat::Qrn3;
  if (name == "qrn4") return ChatFormat::Qrn4;
  if (name == "qrn5") return ChatFormat::Qrn5;
  return std::nullopt;
}

std::string_view to_string(ChatFormat format) noexcept {
  switch (format) {
    case ChatFormat::Qrn3: return "qrn3";
    case ChatFormat::Qrn4: return "qrn4";
    case ChatFormat::Qrn5: return "qrn5";
  }
  // Reached only for a value outside the three enumerators, which then reads as qrn5.
  return "qrn5";
}

// nullptr for an index past the end or for an empty id, such as the slot documents reserve at 0.
const std::string* ToolCallIdMap::id_of(std::uint64_t index) const noexcept {
  if (index >= ids_by_index.size() || ids_by_index[index].empty()) return nullptr;
  return &ids_by_index[index];
}

Result<ChatRequest, TessilError> read_chat_request(const Json& request, ChatFormat format) {
  if (!request.is_object()) return unexpected(TessilError::json("a chat-completions request must be a JSON object"));
  Reader reader{format, {}};
  // image_placeholder is read before the key walk because messages may come before it in key order
  // and their image parts need it.
  if (const auto placeholder = request.find("image_placeholder");
      placeholder != request.end() && !placeholder->is_null()) {
    if (auto e = expect_string(*placeholder, Path::root("image_placeholder"))) return unexpected(std::move(*e));
    reader.messages.image_placeholder = placeholder->get<std::string>();
  }

  ChatRequest out;
  out.format = format;
  std::vector<Message> messages;
  std::vector<Tool> tools;
  Extensions ext;
  if (auto e = read_top_level(reader, request, out, messages, tools, ext)) return unexpected(std::move(*e));

  // A template id must start with the format's name on qrn3 and qrn4 only; qrn5 takes any id.
  if (format == ChatFormat::Qrn3 && ext.template_id && !ext.template_id->starts_with("qrn3"))
    return unexpected(chat::issue(Path::root("template_id"), "not a qrn3 template").value());
  if (format == ChatFormat::Qrn4 && ext.template_id && !ext.template_id->starts_with("qrn4"))
    return unexpected(chat::issue(Path::root("template_id"), "not a qrn4 template").value());

  out.has_documents = !ext.documents.empty();
  // Numbering and the document lookup read messages and documents here, before fill_common moves
  // the messages into the render options.
  out.tool_call_ids = number_tool_calls(messages, out.has_documents);
  out.filter_options = filter_for(format, ext);
  out.filter_options.with_document_lookup(build_document_lookup(messages, ext.documents));

  if (format == ChatFormat::Qrn3) {
    RenderQrn3Options o;
    // A given citation_quality replaces the option's own; the safety mode is set even when absent.
    if (ext.citation_quality) o.citation_quality = ext.citation_quality;
    o.safety_mode = ext.safety_mode;
    fill_common(o, std::move(messages), std::move(tools), ext);
    out.render_options = std::move(o);
  } else {
    // qrn4 and qrn5 share RenderQrn4Options; citation_quality becomes grounding, Off giving
    // Disabled and any other value Enabled, and an absent one leaves grounding alone.
    RenderQrn4Options o;
    if (ext.citation_quality)
      o.grounding = *ext.citation_quality == CitationQuality::Off ? Grounding::Disabled : Grounding::Enabled;
    fill_common(o, std::move(messages), std::move(tools), ext);
    out.render_options = std::move(o);
  }
  return out;
}

Result<ChatRequest, TessilError> read_chat_request_json(std::string_view text, ChatFormat format) {
  // Parse errors are returned unchanged.
  auto parsed = json::parse_config_json(text);
  if (!parsed) return unexpected(std::move(parsed.error()));
  return read_chat_request(*parsed, format);
}

Result<std::string, TessilError> render_chat_request(const ChatRequest& request) {
  // Options of the qrn3 type render as qrn3; the qrn4 type renders as qrn5 when the request's
  // format is qrn5, else as qrn4.
  if (const auto* o = std::get_if<RenderQrn3Options>(&request.render_options)) return render_qrn3(*o);
  const auto& o = std::get<RenderQrn4Options>(request.render_options);
  return request.format == ChatFormat::Qrn5 ? render_qrn5(o) : render_qrn4(o);
}

}  // namespace tessil
