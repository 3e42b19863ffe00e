// Reading chat records and render options from configuration values: what
// reads, and the exact message of every kind of reading failure.
#include <gtest/gtest.h>

#include "tessil/render.hpp"

namespace tessil {
namespace {

// Parses JSON text without reading it, so each test chooses its own reader.
Json parse(const char* text) { return Json::parse(text); }

// A message with only its role reads with every other field empty, equal to a default Message
// whose role is set.
TEST(Reader, MessageWithOnlyRoleHasEmptyDefaults) {
  auto read = read_messages(parse(R"([{"role": "user"}])"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_EQ(read->size(), 1u);
  Message expected;
  expected.role = Role::User;
  EXPECT_EQ((*read)[0], expected);
}

// Role and content type names read case-insensitively ("CHATBOT", "Thinking"). Unknown keys inside
// citations and sources ("extra", "other") are accepted here, while unknown message, content,
// image and tool call keys fail in the table below. Tool call parameters are kept as raw text.
TEST(Reader, ReadsEveryRecordKind) {
  auto read = read_messages(parse(R"([
    {"role": "CHATBOT", "content": [{"type": "Thinking", "thinking": "t"}, {"type": "text", "text": "a"}],
     "tool_calls": [{"id": "c1", "name": "search", "parameters": "{\"q\": 1}"}],
     "citations": [{"start_index": 0, "end_index": 1, "text": "a", "is_thinking": false, "extra": 1,
                    "sources": [{"tool_call_index": 2, "tool_result_indices": [0, 3], "other": null}]}]},
    {"role": "tool", "tool_call_id": "c1", "content": [
      {"type": "document", "document": {"b": 1, "a": [true]}},
      {"type": "multipart", "multipart": [{"type": "image", "image": {"template_placeholder": "<img>"}}]},
      {"type": "text", "text": null}]}
  ])"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const Message& chatbot = (*read)[0];
  EXPECT_EQ(chatbot.role, Role::Chatbot);
  EXPECT_EQ(chatbot.content[0].type, ContentType::Thinking);
  EXPECT_EQ(chatbot.content[0].thinking, "t");
  EXPECT_EQ(chatbot.tool_calls[0], (ToolCall{"c1", "search", "{\"q\": 1}"}));
  ASSERT_EQ(chatbot.citations.size(), 1u);
  EXPECT_EQ(chatbot.citations[0].sources[0].tool_call_index, 2u);
  EXPECT_EQ(chatbot.citations[0].sources[0].tool_result_indices, (std::vector<std::uint64_t>{0, 3}));
  // Sources given without document_ids read with an empty list.
  EXPECT_TRUE(chatbot.citations[0].sources[0].document_ids.empty());
  const Message& tool = (*read)[1];
  EXPECT_EQ(tool.tool_call_id, "c1");
  // Key order of free JSON objects is kept.
  EXPECT_EQ(tool.content[0].document->dump(), R"({"b":1,"a":[true]})");
  EXPECT_EQ((*tool.content[1].multipart)[0].image->template_placeholder, "<img>");
  EXPECT_FALSE(tool.content[2].text.has_value());  // null reads as absent
}

// One row of the failure table: what labels the case and names the generated test, messages_json
// is the input, and message is the exact expected error text.
struct ReadFailure {
  const char* what;
  const char* messages_json;
  const char* message;
};

// Lets gtest print a parameter as its label rather than as the bytes of the struct.
void PrintTo(const ReadFailure& failure, std::ostream* os) { *os << failure.what; }

class MessageReadFailure : public testing::TestWithParam<ReadFailure> {};

// Every reading failure in the table has kind Json. Its message ends with the path of the
// offending value, written as " at messages[i].field…".
TEST_P(MessageReadFailure, HasExactMessage) {
  auto read = read_messages(Json::parse(GetParam().messages_json));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ErrorKind::Json);
  EXPECT_EQ(read.error().message, GetParam().message);
}

// The rows cover unknown keys, missing keys, wrong JSON types and unknown enum names. An unknown
// enum name is reported lower-cased, and the list of accepted names starts with "unknown".
INSTANTIATE_TEST_SUITE_P(
    Table, MessageReadFailure,
    testing::Values(
        ReadFailure{"unknown message key", R"([{"role": "user", "name": "x"}])",
                    "unknown field `name`, expected one of `role`, `content`, `tool_calls`, "
                    "`tool_call_id`, `citations` at messages[0]"},
        ReadFailure{"unknown content key", R"([{"role": "user", "content": [{"type": "text", "url": ""}]}])",
                    "unknown field `url`, expected one of `type`, `text`, `thinking`, `image`, "
                    "`document`, `multipart` at messages[0].content[0]"},
        ReadFailure{"unknown image key",
                    R"([{"role": "user", "content": [{"type": "image", "image": {"url": "u"}}]}])",
                    "unknown field `url`, expected `template_placeholder` at messages[0].content[0].image"},
        ReadFailure{"unknown tool call key",
                    R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": "{}", "type": "f"}]}])",
                    "unknown field `type`, expected one of `id`, `name`, `parameters` at "
                    "messages[0].tool_calls[0]"},
        ReadFailure{"missing role", R"([{"role": "user"}, {"content": []}])",
                    "missing field `role` at messages[1]"},
        ReadFailure{"missing content type", R"([{"role": "user", "content": [{"text": "x"}]}])",
                    "missing field `type` at messages[0].content[0]"},
        ReadFailure{"missing tool call parameters",
                    R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "n"}]}])",
                    "missing field `parameters` at messages[0].tool_calls[0]"},
        ReadFailure{"missing image placeholder",
                    R"([{"role": "user", "content": [{"type": "image", "image": {}}]}])",
                    "missing field `template_placeholder` at messages[0].content[0].image"},
        ReadFailure{"citation misses a key",
                    R"([{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 1, "text": "", "sources": []}]}])",
                    "missing field `is_thinking` at messages[0].citations[0]"},
        ReadFailure{"source misses indices",
                    R"([{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 1, "text": "", "is_thinking": true, "sources": [{"tool_call_index": 0}]}]}])",
                    "missing field `tool_result_indices` at messages[0].citations[0].sources[0]"},
        ReadFailure{"role is not a string", R"([{"role": 3}])",
                    "invalid type: integer `3`, expected a string at messages[0].role"},
        ReadFailure{"required string is null", R"([{"role": "chatbot", "tool_calls": [{"id": null, "name": "n", "parameters": "{}"}]}])",
                    "invalid type: null, expected a string at messages[0].tool_calls[0].id"},
        ReadFailure{"content is not a list", R"([{"role": "user", "content": "hi"}])",
                    "invalid type: string \"hi\", expected a list at messages[0].content"},
        ReadFailure{"message is not an object", R"([["user"]])",
                    "invalid type: list, expected a Message object at messages[0]"},
        ReadFailure{"messages is not a list", R"({"role": "user"})",
                    "invalid type: object, expected a list at messages"},
        ReadFailure{"document is not an object",
                    R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": "d"}]}])",
                    "invalid type: string \"d\", expected an object at messages[0].content[0].document"},
        ReadFailure{"negative index",
                    R"([{"role": "chatbot", "citations": [{"start_index": -1, "end_index": 1, "text": "", "sources": [], "is_thinking": true}]}])",
                    "invalid type: integer `-1`, expected an unsigned integer at messages[0].citations[0].start_index"},
        ReadFailure{"fractional index",
                    R"([{"role": "chatbot", "citations": [{"start_index": 0.5, "end_index": 1, "text": "", "sources": [], "is_thinking": true}]}])",
                    "invalid type: floating point `0.5`, expected an unsigned integer at messages[0].citations[0].start_index"},
        ReadFailure{"role assistant", R"([{"role": "Assistant"}])",
                    "invalid Role 'assistant', expected one of: unknown, system, user, chatbot, tool at "
                    "messages[0].role"},
        ReadFailure{"content type", R"([{"role": "user", "content": [{"type": "Video"}]}])",
                    "invalid ContentType 'video', expected one of: unknown, text, thinking, image, document, "
                    "multipart at messages[0].content[0].type"},
        // Only ASCII letters are lower-cased.
        ReadFailure{"non-ASCII role", R"([{"role": "USÉR"}])",
                    "invalid Role 'usÉr', expected one of: unknown, system, user, chatbot, tool at "
                    "messages[0].role"}),
    [](const testing::TestParamInfo<ReadFailure>& info) {
      // Turns the label into a test name by replacing each byte that is not a letter or digit with
      // '_', so "unknown message key" becomes "unknown_message_key". The labels are distinct,
      // which keeps the names unique.
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name.push_back(std::isalnum(*c) ? *c : '_');
      return name;
    });

// An empty object reads to the defaults: grounding Enabled and the built-in qrn4 Liquid template
// as template text.
TEST(Reader, OptionDefaultsAndNullHandling) {
  auto empty = read_render_qrn4_options(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->grounding, Grounding::Enabled);
  EXPECT_EQ(empty->template_, builtin_qrn4_liquid_template());
  EXPECT_FALSE(empty->template_.empty());

  // null reads as absent for optional options; a missing key takes the default.
  auto nulls = read_render_qrn4_options(parse(
      R"({"grounding": null, "reasoning_type": null, "dev_instruction": null, "template_id": null})"));
  ASSERT_TRUE(nulls.ok()) << nulls.error().message;
  EXPECT_FALSE(nulls->grounding.has_value());

  // Enum names read in any ASCII case. escaped_special_tokens is kept in ascending key order, so
  // "a" comes first although "b" was written first. additional_template_fields is kept as given.
  auto qrn3 = read_render_qrn3_options(parse(
      R"({"citation_quality": null, "safety_mode": "STRICT", "reasoning_type": "Disabled",
          "escaped_special_tokens": {"b": "x", "a": "y"}, "additional_template_fields": {"k": [1]}})"));
  ASSERT_TRUE(qrn3.ok()) << qrn3.error().message;
  EXPECT_FALSE(qrn3->citation_quality.has_value());
  EXPECT_EQ(qrn3->safety_mode, SafetyMode::Strict);
  EXPECT_EQ(qrn3->reasoning_type, ReasoningType::Disabled);
  EXPECT_EQ(qrn3->escaped_special_tokens.begin()->first, "a");
  EXPECT_EQ(qrn3->additional_template_fields.dump(), R"({"k":[1]})");
  // A default-constructed qrn3 options object has citation quality On, the same default the reader
  // gives for a missing key.
  EXPECT_EQ(RenderQrn3Options{}.citation_quality, CitationQuality::On);
}

// The unknown-field message lists the keys of the options type it read, in a fixed order. Only
// qrn4 accepts grounding and platform_instruction, and only qrn3 accepts safety_mode,
// citation_quality and skip_preamble.
TEST(Reader, OptionFailures) {
  struct Case {
    bool qrn3;
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {false, R"({"raw_tool_strings": true})",
       "unknown field `raw_tool_strings`, expected one of `messages`, `template_id`, `template`, "
       "`template_jinja`, `use_jinja`, `dev_instruction`, `platform_instruction`, `documents`, "
       "`available_tools`, `grounding`, `reasoning_type`, `response_prefix`, `json_schema`, "
       "`json_mode`, `additional_template_fields`, `escaped_special_tokens`"},
      {true, R"({"grounding": "enabled"})",
       "unknown field `grounding`, expected one of `messages`, `template_id`, `template`, "
       "`template_jinja`, `use_jinja`, `dev_instruction`, `documents`, `available_tools`, "
       "`safety_mode`, `citation_quality`, `reasoning_type`, `skip_preamble`, `response_prefix`, "
       "`json_schema`, `json_mode`, `additional_template_fields`, `escaped_special_tokens`"},
      {false, R"({"grounding": "on"})",
       "invalid Grounding 'on', expected one of: unknown, enabled, disabled at grounding"},
      {true, R"({"safety_mode": "Relaxed"})",
       "invalid SafetyMode 'relaxed', expected one of: unknown, none, strict, contextual at safety_mode"},
      {true, R"({"citation_quality": "high"})",
       "invalid CitationQuality 'high', expected one of: unknown, off, on at citation_quality"},
      {false, R"({"reasoning_type": "auto"})",
       "invalid ReasoningType 'auto', expected one of: unknown, enabled, disabled at reasoning_type"},
      {false, R"({"json_mode": "yes"})", "invalid type: string \"yes\", expected a boolean at json_mode"},
      {false, R"({"messages": null})", "invalid type: null, expected a list at messages"},
      {false, R"({"documents": [1]})", "invalid type: integer `1`, expected an object at documents[0]"},
      {false, R"({"available_tools": [{"name": "n", "description": "d"}]})",
       "missing field `parameters` at available_tools[0]"},
      {false, R"({"available_tools": [{"name": "n", "description": "d", "parameters": "{}"}]})",
       "invalid type: string \"{}\", expected an object at available_tools[0].parameters"},
      {false, R"({"escaped_special_tokens": {"a": 1}})",
       "invalid type: integer `1`, expected a string at escaped_special_tokens.a"},
      {false, R"([])", "invalid type: list, expected a RenderQrn4Options object"},
  };
  // Each case picks its reader by the qrn3 flag and takes the error directly, since every case
  // must fail. display() prefixes the message with "JSON serialization error: ".
  for (const auto& c : cases) {
    const Json value = Json::parse(c.json);
    const auto error = c.qrn3 ? read_render_qrn3_options(value).error() : read_render_qrn4_options(value).error();
    EXPECT_EQ(error.message, c.message) << c.json;
    EXPECT_EQ(error.display(), std::string("JSON serialization error: ") + c.message);
  }
}

// The readers that take JSON text refuse a repeated key at any depth, including inside a message.
// Equal keys in sibling objects are allowed.
TEST(Reader, JsonTextRefusesDuplicatesAndDeepNesting) {
  auto dup = read_render_qrn4_options_json(R"({"json_mode": true, "json_mode": false})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "duplicate field `json_mode`");
  auto nested_dup = read_render_qrn4_options_json(R"({"messages": [{"role": "user", "role": "tool"}]})");
  ASSERT_FALSE(nested_dup.ok());
  EXPECT_EQ(nested_dup.error().message, "duplicate field `role`");
  // The same key in sibling objects is no duplicate.
  auto siblings = read_render_qrn4_options_json(R"({"messages": [{"role": "user"}, {"role": "tool"}]})");
  EXPECT_TRUE(siblings.ok());

  // 200 opening brackets and 200 closing brackets form a nest deep enough to exceed the reader's
  // recursion limit.
  std::string deep = R"({"additional_template_fields": {"x": )" + std::string(200, '[') +
                     std::string(200, ']') + "}}";
  auto too_deep = read_render_qrn4_options_json(deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");

  // Malformed JSON text ("tru") is also an error of kind Json, and its message mentions a syntax
  // error.
  auto broken = read_render_qrn3_options_json("{\"json_mode\": tru}");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, ErrorKind::Json);
  EXPECT_NE(broken.error().message.find("syntax error"), std::string::npos) << broken.error().message;
}

// Liquid and Jinja errors share the "Template parsing error: " prefix. The numeric enum values
// follow the order of the names listed in the reading errors, with unknown at 0: Tool is 4,
// Multipart 5 and Contextual 3. to_string gives the lower-case name.
TEST(Reader, ErrorDisplayTexts) {
  EXPECT_EQ(TessilError{}.display(), "unknown tessil error");
  EXPECT_EQ(TessilError::liquid("x").display(), "Template parsing error: x");
  EXPECT_EQ(TessilError::jinja("x").display(), "Template parsing error: x");
  EXPECT_EQ(TessilError::validation("x").display(), "Template validation error: x");
  EXPECT_EQ(TessilError::vision_parse("x").display(), "Vision generation parse error: x");
  EXPECT_EQ(TessilError::vision_parse("x").code(), 5u);
  EXPECT_EQ(static_cast<int>(Role::Tool), 4);
  EXPECT_EQ(static_cast<int>(ContentType::Multipart), 5);
  EXPECT_EQ(static_cast<int>(SafetyMode::Contextual), 3);
  EXPECT_EQ(to_string(CitationQuality::On), "on");
}

}  // namespace
}  // namespace tessil
