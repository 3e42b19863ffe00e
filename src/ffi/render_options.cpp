#include "ffi/render_options.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/guard.hpp"
#include "ffi/render_json.hpp"
#include "tessil/log.hpp"
#include "unicode/utf8.hpp"

namespace tessil::ffi {
namespace {

// Caller strings may hold any bytes; the renderer works on UTF-8 only.
std::string lenient(const char* text) { return utf8::decode_lossy(std::string_view(text)); }

std::optional<std::string> optional_lenient(const char* text) {
  if (text == nullptr) return std::nullopt;
  return lenient(text);
}

// Strings the structures mark "not NULL". Checked anyway: a NULL there would
// otherwise take the serving process down.
std::string required(const char* text, const std::string& path) {
  if (text == nullptr) throw RequestError(path + " must not be NULL");
  return lenient(text);
}

// Template texts are not repaired: a replaced byte inside a tag would change
// what the template means. NULL reads as "" (the default), so that a
// zero-initialised structure renders with every default.
std::string strict_template(const char* text, std::string_view field) {
  if (text == nullptr) return {};
  const std::string_view bytes(text);
  if (!utf8::is_valid(bytes)) {
    throw InternalFailure("`" + std::string(field) + "` is not valid UTF-8");
  }
  return std::string(bytes);
}

// An array given as pointer and count; NULL or 0 is empty.
template <class T>
struct CArray {
  const T* data;
  std::size_t size;
  const T* begin() const { return size == 0 ? nullptr : data; }
  const T* end() const { return size == 0 ? nullptr : data + size; }
};

template <class T>
CArray<T> items(const T* data, std::size_t count) {
  return {data, data == nullptr ? 0 : count};
}

std::string at(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// Enumeration codes. A code outside the enumeration is refused with the list
// of valid codes rather than cast into a value the renderer does not know.
template <class E, std::size_t N>
E enum_code(std::uint32_t code, const char* enumeration, const char* const (&names)[N],
            const std::string& path) {
  if (code < N) return static_cast<E>(code);
  std::string message = "invalid " + std::string(enumeration) + " code " + std::to_string(code) + " at " +
                        path + ", expected one of: ";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) message += ", ";
    message += std::to_string(i) + " " + names[i];
  }
  throw RequestError(message);
}

const char* const kRoles[] = {"unknown", "system", "user", "chatbot", "tool"};
const char* const kContentTypes[] = {"unknown", "text", "thinking", "image", "document", "multipart"};
const char* const kGroundings[] = {"unknown", "enabled", "disabled"};
const char* const kSafetyModes[] = {"unknown", "none", "strict", "contextual"};
const char* const kCitationQualities[] = {"unknown", "off", "on"};
const char* const kReasoningTypes[] = {"unknown", "enabled", "disabled"};

Content convert_content(const TessilContent& from, const std::string& path) {
  Content to;
  to.type = enum_code<ContentType>(from.type, "ContentType", kContentTypes, path + ".type");
  to.text = optional_lenient(from.text);
  to.thinking = optional_lenient(from.thinking);
  if (from.image != nullptr) {
    to.image = Image{required(from.image->template_placeholder, path + ".image.template_placeholder")};
  }
  // A document that is not an object is absent; the tool-turn validation then
  // names the problem.
  to.document = read_json_object(from.document);
  if (from.multipart != nullptr) {
    to.multipart.emplace();
    std::size_t i = 0;
    for (const TessilContent& part : items(from.multipart, from.multipart_len)) {
      to.multipart->push_back(convert_content(part, at(path + ".multipart", i++)));
    }
  }
  return to;
}

FilterCitation convert_citation(const TessilCitation& from) {
  FilterCitation to;
  to.start_index = from.start_index;
  to.end_index = from.end_index;
  if (from.text != nullptr) to.text = lenient(from.text);
  for (const TessilSource& source : items(from.sources, from.sources_len)) {
    Source out;
    out.tool_call_index = source.tool_call_index;
    for (const std::size_t index : items(source.tool_result_indices, source.tool_result_indices_len)) {
      out.tool_result_indices.push_back(index);
    }
    to.sources.push_back(std::move(out));
  }
  to.is_thinking = from.is_thinking;
  return to;
}

Message convert_message(const TessilMessage& from, const std::string& path) {
  Message to;
  to.role = enum_code<Role>(from.role, "Role", kRoles, path + ".role");
  std::size_t i = 0;
  for (const TessilContent& content : items(from.content, from.content_len)) {
    to.content.push_back(convert_content(content, at(path + ".content", i++)));
  }
  i = 0;
  for (const TessilMessageToolCall& call : items(from.tool_calls, from.tool_calls_len)) {
    const std::string call_path = at(path + ".tool_calls", i++);
    to.tool_calls.push_back(ToolCall{required(call.id, call_path + ".id"), required(call.name, call_path + ".name"),
                                     required(call.parameters, call_path + ".parameters")});
  }
  to.tool_call_id = optional_lenient(from.tool_call_id);
  for (const TessilCitation& citation : items(from.citations, from.citations_len)) {
    to.citations.push_back(convert_citation(citation));
  }
  return to;
}

std::vector<Message> convert_messages(const TessilMessage* messages, std::size_t count) {
  std::vector<Message> out;
  std::size_t i = 0;
  for (const TessilMessage& message : items(messages, count)) out.push_back(convert_message(message, at("messages", i++)));
  return out;
}

std::vector<Json> convert_documents(const char* const* documents, std::size_t count) {
  std::vector<Json> out;
  std::size_t i = 0;
  for (const char* document : items(documents, count)) {
    std::optional<Json> value = read_json_object(document);
    // Kept as specified (an unreadable document counts as an empty one), but
    // a grounding document lost without a word makes a wrong prompt.
    if (!value && document != nullptr && log::enabled())
      log::warn("orvane_tessil::render", at("documents", i) + " is not a JSON object; it counts as an empty document");
    out.push_back(value ? std::move(*value) : Json::object());
    ++i;
  }
  return out;
}

std::vector<Tool> convert_tools(const TessilTool* tools, std::size_t count) {
  std::vector<Tool> out;
  std::size_t i = 0;
  for (const TessilTool& tool : items(tools, count)) {
    const std::string path = at("available_tools", i++);
    out.push_back(Tool{required(tool.name, path + ".name"), required(tool.description, path + ".description"),
                       read_json_object_or_empty(tool.parameters)});
  }
  return out;
}

EscapedSpecialTokens convert_escaped_tokens(const char* text) {
  EscapedSpecialTokens out;
  const Json entries = read_json_object_or_empty(text);
  for (const auto& [token, replacement] : entries.items()) {
    if (replacement.is_string()) out[token] = replacement.get<std::string>();
  }
  return out;
}

std::optional<ReasoningType> reasoning_type(bool has, std::uint32_t code, std::optional<ReasoningType> fallback) {
  if (!has) return fallback;
  return enum_code<ReasoningType>(code, "ReasoningType", kReasoningTypes, "reasoning_type");
}

// The fields both structures share, in the same order and meaning.
template <class From, class To>
void convert_common(const From& from, To& to) {
  to.messages = convert_messages(from.messages, from.messages_len);
  to.template_id = optional_lenient(from.template_id);
  to.use_jinja = from.use_jinja;
  to.dev_instruction = optional_lenient(from.dev_instruction);
  to.documents = convert_documents(from.documents, from.documents_len);
  to.available_tools = convert_tools(from.available_tools, from.available_tools_len);
  to.reasoning_type = reasoning_type(from.has_reasoning_type, from.reasoning_type, to.reasoning_type);
  to.response_prefix = optional_lenient(from.response_prefix);
  to.json_schema = optional_lenient(from.json_schema);
  to.json_mode = from.json_mode;
  to.additional_template_fields = read_json_object_or_empty(from.additional_template_fields);
  to.escaped_special_tokens = convert_escaped_tokens(from.escaped_special_tokens);
}

}  // namespace

RenderQrn3Options convert_render_options(const TessilRenderQrn3Options& from) {
  RenderQrn3Options to;
  convert_common(from, to);
  const std::string liquid = strict_template(from.template_, "template");
  const std::string jinja = strict_template(from.template_jinja, "template_jinja");
  // Only the template of the chosen engine is taken; the other keeps its
  // default, so an unused text never reaches the renderer.
  if (from.use_jinja) {
    if (!jinja.empty()) to.template_jinja = jinja;
  } else if (!liquid.empty()) {
    to.template_ = liquid;
  }
  if (from.has_safety_mode) {
    to.safety_mode = enum_code<SafetyMode>(from.safety_mode, "SafetyMode", kSafetyModes, "safety_mode");
  }
  if (from.has_citation_quality) {
    to.citation_quality =
        enum_code<CitationQuality>(from.citation_quality, "CitationQuality", kCitationQualities, "citation_quality");
  }
  to.skip_preamble = from.skip_preamble;
  return to;
}

RenderQrn4Options convert_render_options(const TessilRenderQrn4Options& from) {
  RenderQrn4Options to;
  convert_common(from, to);
  const std::string liquid = strict_template(from.template_, "template");
  const std::string jinja = strict_template(from.template_jinja, "template_jinja");
  // The Jinja text is always handed over (render_qrn5 needs it even when
  // use_jinja is off); a Liquid text only when Liquid may be used.
  if (!jinja.empty()) to.template_jinja = jinja;
  if (!liquid.empty() && !from.use_jinja) to.template_ = liquid;
  to.platform_instruction = optional_lenient(from.platform_instruction);
  if (from.has_grounding) {
    to.grounding = enum_code<Grounding>(from.grounding, "Grounding", kGroundings, "grounding");
  }
  return to;
}

}  // namespace tessil::ffi
