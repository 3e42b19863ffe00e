// The field tables of the request records (messages, content, tool calls,
// tools, images, citations, the render options) and their readers, as
// templates over the node they read (value_reader.hpp). The library reads
// JSON with them (record_reader.cpp, options_reader.cpp); a host may read
// its own data with its own node.
#pragma once

#include <tuple>
#include <vector>

#include "prompt/request/value_reader.hpp"

namespace tessil::prompt {

// Marks a field the record must contain; a field without it may be absent.
inline constexpr bool kRequired = true;

// Declared ahead to break a cycle: kContentFields names as_content, as_content calls read_content,
// and read_content reads kContentFields.
template <class Node>
bool read_content(ValueReader& r, const Node& v, Content& out);

// Each table is a std::tuple, so every field descriptor keeps its own member pointer and reader
// type, and one table serves any node type.
inline constexpr std::tuple kImageFields{
    field<&Image::template_placeholder, as_string>("template_placeholder", kRequired),
};
// The node parameter is auto, so the same reader accepts a JsonNode, a host's TreeNode or any
// other node value_reader.hpp supports.
inline constexpr auto as_image = [](ValueReader& r, const auto& v, Image& out) {
  return read_record(r, v, out, kImageFields, "an Image object");
};
// Defers to the read_content template so that a multipart list can read nested Content before
// read_content is defined.
inline constexpr auto as_content = [](ValueReader& r, const auto& v, Content& out) { return read_content(r, v, out); };

// Only type is required; multipart holds further Content records read through as_content.
inline constexpr std::tuple kContentFields{
    field<&Content::type, as_enum>("type", kRequired),
    field<&Content::text, optional_of<as_string>>("text"),
    field<&Content::thinking, optional_of<as_string>>("thinking"),
    field<&Content::image, optional_of<as_image>>("image"),
    field<&Content::document, optional_of<as_object>>("document"),
    field<&Content::multipart, optional_of<list_of<as_content>>>("multipart"),
};

template <class Node>
bool read_content(ValueReader& r, const Node& v, Content& out) {
  return read_record(r, v, out, kContentFields, "a Content object");
}

// All three keys are required; parameters is taken as a string.
inline constexpr std::tuple kToolCallFields{
    field<&ToolCall::id, as_string>("id", kRequired),
    field<&ToolCall::name, as_string>("name", kRequired),
    field<&ToolCall::parameters, as_string>("parameters", kRequired),
};
inline constexpr auto as_tool_call = [](ValueReader& r, const auto& v, ToolCall& out) {
  return read_record(r, v, out, kToolCallFields, "a ToolCall object");
};

// A Tool's parameters must be an object, unlike a ToolCall's string parameters.
inline constexpr std::tuple kToolFields{
    field<&Tool::name, as_string>("name", kRequired),
    field<&Tool::description, as_string>("description", kRequired),
    field<&Tool::parameters, as_object>("parameters", kRequired),
};
inline constexpr auto as_tool = [](ValueReader& r, const auto& v, Tool& out) {
  return read_record(r, v, out, kToolFields, "a Tool object");
};

// Citations come back from the filter's own results, so unknown keys are
// ignored rather than refused.
inline constexpr std::tuple kSourceFields{
    field<&Source::tool_call_index, as_u64>("tool_call_index", kRequired),
    field<&Source::tool_result_indices, list_of<as_u64>>("tool_result_indices", kRequired),
    field<&Source::document_ids, list_of<as_string>>("document_ids"),
};
// Unknown keys are ignored, as the comment above the table explains.
inline constexpr auto as_source = [](ValueReader& r, const auto& v, Source& out) {
  return read_record(r, v, out, kSourceFields, "a Source object", UnknownKeys::Ignore);
};

// All five keys are required; each entry of sources goes through as_source, so unknown keys are
// ignored at both levels.
inline constexpr std::tuple kCitationFields{
    field<&FilterCitation::start_index, as_u64>("start_index", kRequired),
    field<&FilterCitation::end_index, as_u64>("end_index", kRequired),
    field<&FilterCitation::text, as_string>("text", kRequired),
    field<&FilterCitation::sources, list_of<as_source>>("sources", kRequired),
    field<&FilterCitation::is_thinking, as_bool>("is_thinking", kRequired),
};
inline constexpr auto as_citation = [](ValueReader& r, const auto& v, FilterCitation& out) {
  return read_record(r, v, out, kCitationFields, "a FilterCitation object", UnknownKeys::Ignore);
};

// Only role is required, and every list reader wraps the record readers above.
inline constexpr std::tuple kMessageFields{
    field<&Message::role, as_enum>("role", kRequired),
    field<&Message::content, list_of<as_content>>("content"),
    field<&Message::tool_calls, list_of<as_tool_call>>("tool_calls"),
    field<&Message::tool_call_id, optional_of<as_string>>("tool_call_id"),
    field<&Message::citations, list_of<as_citation>>("citations"),
};
inline constexpr auto as_message = [](ValueReader& r, const auto& v, Message& out) {
  return read_record(r, v, out, kMessageFields, "a Message object");
};

// Documents are read as a list of objects, kept as Json values.
inline constexpr auto as_documents = [](ValueReader& r, const auto& v, std::vector<Json>& out) {
  return read_object_list(r, v, out);
};
// escaped_special_tokens is read as a map of strings into EscapedSpecialTokens.
inline constexpr auto as_string_map = [](ValueReader& r, const auto& v, EscapedSpecialTokens& out) {
  return read_string_map(r, v, out);
};

// No key in this table is marked kRequired. The member template_ holds the "template" key.
// safety_mode, citation_quality and skip_preamble exist only in this record.
template <class Node>
bool read_qrn3(ValueReader& r, const Node& v, RenderQrn3Options& o) {
  using O = RenderQrn3Options;
  // Static inside a function template, so each node type gets one table, built at compile time.
  static constexpr std::tuple kFields{
      field<&O::messages, list_of<as_message>>("messages"),
      field<&O::template_id, optional_of<as_string>>("template_id"),
      field<&O::template_, as_string>("template"),
      field<&O::template_jinja, as_string>("template_jinja"),
      field<&O::use_jinja, as_bool>("use_jinja"),
      field<&O::dev_instruction, optional_of<as_string>>("dev_instruction"),
      field<&O::documents, as_documents>("documents"),
      field<&O::available_tools, list_of<as_tool>>("available_tools"),
      field<&O::safety_mode, optional_of<as_enum>>("safety_mode"),
      field<&O::citation_quality, optional_of<as_enum>>("citation_quality"),
      field<&O::reasoning_type, optional_of<as_enum>>("reasoning_type"),
      field<&O::skip_preamble, as_bool>("skip_preamble"),
      field<&O::response_prefix, optional_of<as_string>>("response_prefix"),
      field<&O::json_schema, optional_of<as_string>>("json_schema"),
      field<&O::json_mode, as_bool>("json_mode"),
      field<&O::additional_template_fields, as_object>("additional_template_fields"),
      field<&O::escaped_special_tokens, as_string_map>("escaped_special_tokens"),
  };
  return read_record(r, v, o, kFields, "a RenderQrn3Options object");
}

// The qrn4 record is also read for qrn5 renders. It has platform_instruction and grounding, but
// not qrn3's safety_mode, citation_quality or skip_preamble. As in qrn3, no key is marked
// kRequired.
template <class Node>
bool read_qrn4(ValueReader& r, const Node& v, RenderQrn4Options& o) {
  using O = RenderQrn4Options;
  // On render.cpp's tree path this table reads a TreeNode. When the caller's fields go to a Jinja
  // render as engine values, that node passes over additional_template_fields, so the member keeps
  // its default.
  static constexpr std::tuple kFields{
      field<&O::messages, list_of<as_message>>("messages"),
      field<&O::template_id, optional_of<as_string>>("template_id"),
      field<&O::template_, as_string>("template"),
      field<&O::template_jinja, as_string>("template_jinja"),
      field<&O::use_jinja, as_bool>("use_jinja"),
      field<&O::dev_instruction, optional_of<as_string>>("dev_instruction"),
      field<&O::platform_instruction, optional_of<as_string>>("platform_instruction"),
      field<&O::documents, as_documents>("documents"),
      field<&O::available_tools, list_of<as_tool>>("available_tools"),
      field<&O::grounding, optional_of<as_enum>>("grounding"),
      field<&O::reasoning_type, optional_of<as_enum>>("reasoning_type"),
      field<&O::response_prefix, optional_of<as_string>>("response_prefix"),
      field<&O::json_schema, optional_of<as_string>>("json_schema"),
      field<&O::json_mode, as_bool>("json_mode"),
      field<&O::additional_template_fields, as_object>("additional_template_fields"),
      field<&O::escaped_special_tokens, as_string_map>("escaped_special_tokens"),
  };
  // The record name given here is the one that appears in the reader's error messages.
  return read_record(r, v, o, kFields, "a RenderQrn4Options object");
}

}  // namespace tessil::prompt
