// The chat request model: the records a render call (and the citation
// document lookup of the output filter) reads from the host's configuration.
//
// Plain values owned by the call that read them. Documents, tool parameter
// schemas and extra template fields are ordered JSON objects: key order is
// part of the prompt text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessil/filter_types.hpp"

namespace tessil {

using Json = nlohmann::ordered_json;

// Enumerations. The numeric codes are what the C interface passes; `unknown`
// is always 0.
enum class Role : std::uint8_t { Unknown = 0, System = 1, User = 2, Chatbot = 3, Tool = 4 };
enum class ContentType : std::uint8_t {
  Unknown = 0, Text = 1, Thinking = 2, Image = 3, Document = 4, Multipart = 5
};
enum class Grounding : std::uint8_t { Unknown = 0, Enabled = 1, Disabled = 2 };
enum class SafetyMode : std::uint8_t { Unknown = 0, None = 1, Strict = 2, Contextual = 3 };
enum class CitationQuality : std::uint8_t { Unknown = 0, Off = 1, On = 2 };
enum class ReasoningType : std::uint8_t { Unknown = 0, Enabled = 1, Disabled = 2 };

// Lower-case value names, as read from the host ("chatbot", "multipart", ...).
std::string_view to_string(Role v) noexcept;
std::string_view to_string(ContentType v) noexcept;
std::string_view to_string(Grounding v) noexcept;
std::string_view to_string(SafetyMode v) noexcept;
std::string_view to_string(CitationQuality v) noexcept;
std::string_view to_string(ReasoningType v) noexcept;

struct Image {
  // Written into the prompt where the image goes; never looked inside.
  std::string template_placeholder;
  bool operator==(const Image&) const = default;
};

struct Content {
  ContentType type = ContentType::Unknown;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<Image> image;
  std::optional<Json> document;  // a JSON object (a tool result)
  std::optional<std::vector<Content>> multipart;
  bool operator==(const Content&) const = default;
};

struct ToolCall {
  std::string id;  // caller's id; never reaches the prompt
  std::string name;
  std::string parameters;  // JSON text of the arguments object
  bool operator==(const ToolCall&) const = default;
};

struct Tool {
  std::string name;
  std::string description;
  Json parameters = Json::object();  // JSON Schema of the arguments
  bool operator==(const Tool&) const = default;
};

struct Message {
  Role role = Role::Unknown;
  std::vector<Content> content;
  std::vector<ToolCall> tool_calls;  // only on chatbot turns
  std::optional<std::string> tool_call_id;  // on tool turns: whose results these are
  std::vector<FilterCitation> citations;  // re-inserted as citation tags
  bool operator==(const Message&) const = default;
};

}  // namespace tessil

#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil {

// Reading records from a configuration value (a JSON tree; the Python module
// converts its dict first). Keys are matched exactly; unknown keys are refused
// (citations and their sources ignore them); null reads as absent for
// optional values; enumerations are matched ASCII-case-insensitively.
// Failures are ErrorKind::Json errors whose message is the reader's text,
// followed by where it failed (" at messages[2].content[0]").
Result<std::vector<Message>, TessilError> read_messages(const Json& value);
Result<std::vector<Json>, TessilError> read_documents(const Json& value);

// Citation document lookup: rows indexed by tool-call index (documents first,
// then tool-call ids in order of first appearance, as the renderer numbers
// them), one document id per tool-result index. Never rejects a conversation.
using DocumentLookup = std::vector<std::vector<std::string>>;
DocumentLookup build_document_lookup(const std::vector<Message>& messages,
                                     const std::vector<Json>& documents);

// Reads both arguments and builds the table. A null argument counts as an
// empty list. On failure the message names the argument:
// "Invalid messages: ..." or "Invalid documents: ...".
Result<DocumentLookup, TessilError> document_lookup_from_json(const Json& messages,
                                                              const Json& documents);

}  // namespace tessil
