// Readers of the chat records (messages, content, tool calls, tools, images,
// citations), each a table of its fields.
#include "prompt/request/value_reader.hpp"

namespace tessil::prompt {

namespace {

// Marks a field the record must contain; a field without it may be absent.
constexpr bool kRequired = true;

// An Image record has the single key template_placeholder, and it must be present.
bool read_image(ValueReader& r, const Json& v, Image& out) {
  static constexpr Field<Image> kFields[] = {
      field<&Image::template_placeholder, as_string>("template_placeholder", kRequired),
  };
  return read_record(r, v, out, kFields, "an Image object");
}

// Declared ahead because a Content's multipart field reads a list of Content, and that list calls
// back into this function through as_content.
bool read_content(ValueReader& r, const Json& v, Content& out);

// The lambdas wrap the functions so they can be given as reader arguments to field, list_of and
// optional_of.
constexpr auto as_content = [](ValueReader& r, const Json& v, Content& out) { return read_content(r, v, out); };
constexpr auto as_image = [](ValueReader& r, const Json& v, Image& out) { return read_image(r, v, out); };

// Only type is required. Each multipart item is read by this same function, so nested multipart
// content is read to whatever depth the input has.
bool read_content(ValueReader& r, const Json& v, Content& out) {
  static constexpr Field<Content> kFields[] = {
      field<&Content::type, as_enum>("type", kRequired),
      field<&Content::text, optional_of<as_string>>("text"),
      field<&Content::thinking, optional_of<as_string>>("thinking"),
      field<&Content::image, optional_of<as_image>>("image"),
      field<&Content::document, optional_of<as_object>>("document"),
      field<&Content::multipart, optional_of<list_of<as_content>>>("multipart"),
  };
  return read_record(r, v, out, kFields, "a Content object");
}

// All three keys are required, and parameters is read as a string, not as an object.
bool read_tool_call(ValueReader& r, const Json& v, ToolCall& out) {
  static constexpr Field<ToolCall> kFields[] = {
      field<&ToolCall::id, as_string>("id", kRequired),
      field<&ToolCall::name, as_string>("name", kRequired),
      field<&ToolCall::parameters, as_string>("parameters", kRequired),
  };
  return read_record(r, v, out, kFields, "a ToolCall object");
}

// Unlike a ToolCall's parameters, a Tool's parameters must be an object; name and description are
// required strings.
bool read_tool(ValueReader& r, const Json& v, Tool& out) {
  static constexpr Field<Tool> kFields[] = {
      field<&Tool::name, as_string>("name", kRequired),
      field<&Tool::description, as_string>("description", kRequired),
      field<&Tool::parameters, as_object>("parameters", kRequired),
  };
  return read_record(r, v, out, kFields, "a Tool object");
}

// Citations come back from the filter's own results, so unknown keys are
// ignored rather than refused.
bool read_source(ValueReader& r, const Json& v, Source& out) {
  // document_ids may be absent; tool_call_index and every entry of tool_result_indices are
  // unsigned integers.
  static constexpr Field<Source> kFields[] = {
      field<&Source::tool_call_index, as_u64>("tool_call_index", kRequired),
      field<&Source::tool_result_indices, list_of<as_u64>>("tool_result_indices", kRequired),
      field<&Source::document_ids, list_of<as_string>>("document_ids"),
  };
  return read_record(r, v, out, kFields, "a Source object", UnknownKeys::Ignore);
}

constexpr auto as_source = [](ValueReader& r, const Json& v, Source& out) { return read_source(r, v, out); };

// All five keys are required. Each entry of sources is read by read_source, and unknown keys are
// ignored here too.
bool read_citation(ValueReader& r, const Json& v, FilterCitation& out) {
  static constexpr Field<FilterCitation> kFields[] = {
      field<&FilterCitation::start_index, as_u64>("start_index", kRequired),
      field<&FilterCitation::end_index, as_u64>("end_index", kRequired),
      field<&FilterCitation::text, as_string>("text", kRequired),
      field<&FilterCitation::sources, list_of<as_source>>("sources", kRequired),
      field<&FilterCitation::is_thinking, as_bool>("is_thinking", kRequired),
  };
  return read_record(r, v, out, kFields, "a FilterCitation object", UnknownKeys::Ignore);
}

constexpr auto as_tool_call = [](ValueReader& r, const Json& v, ToolCall& out) { return read_tool_call(r, v, out); };
constexpr auto as_citation = [](ValueReader& r, const Json& v, FilterCitation& out) {
  return read_citation(r, v, out);
};

}  // namespace

// Only role is required; content, tool_calls and citations are lists and tool_call_id is an
// optional string. This reader sits outside the unnamed namespace, so other files can call it.
bool read_message(ValueReader& r, const Json& v, Message& out) {
  static constexpr Field<Message> kFields[] = {
      field<&Message::role, as_enum>("role", kRequired),
      field<&Message::content, list_of<as_content>>("content"),
      field<&Message::tool_calls, list_of<as_tool_call>>("tool_calls"),
      field<&Message::tool_call_id, optional_of<as_string>>("tool_call_id"),
      field<&Message::citations, list_of<as_citation>>("citations"),
  };
  return read_record(r, v, out, kFields, "a Message object");
}

// Each element of the list is read by read_message.
bool read_message_list(ValueReader& r, const Json& v, std::vector<Message>& out) {
  return read_list(r, v, out, read_message);
}

// Each element of the list is read by read_tool.
bool read_tool_list(ValueReader& r, const Json& v, std::vector<Tool>& out) {
  return read_list(r, v, out, read_tool);
}

}  // namespace tessil::prompt
