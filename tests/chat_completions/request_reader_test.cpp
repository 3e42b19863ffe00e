// Reading chat-completions requests: what each key maps to, and the errors
// for what cannot be mapped (each names the key and says why).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessil/chat_completions.hpp"

namespace tessil {
namespace {

// Defaults to one user message "hi"; any messages key in `extra` is replaced.
Json with_messages(Json extra, Json messages = Json::array({{{"role", "user"}, {"content", "hi"}}})) {
  extra["messages"] = std::move(messages);
  return extra;
}

// std::get throws if the request holds another render-options alternative; Qrn4 and Qrn5 reads
// both hold RenderQrn4Options here.
const RenderQrn4Options& qrn4(const ChatRequest& r) { return std::get<RenderQrn4Options>(r.render_options); }

TEST(ChatRequestReader, MessagesMapToOurRoles) {
  // One message of each role, including an image part that needs the request's image_placeholder.
  const Json request = with_messages(
      {{"image_placeholder", "<img>"}},
      {{{"role", "developer"}, {"content", "dev"}},
       {{"role", "system"}, {"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}}},
       {{"role", "user"},
        {"content", {{{"type", "text"}, {"text", "look"}}, {{"type", "image_url"}, {"image_url", {{"url", "x"}}}}}}},
       {{"role", "assistant"}, {"content", nullptr}, {"reasoning_content", "think"},
        {"tool_calls", {{{"id", "c1"}, {"type", "function"},
                         {"function", {{"name", "f"}, {"arguments", {{"x", 1}}}}}}}}},
       {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "[1, 2]"}}});
  auto read = read_chat_request(request, ChatFormat::Qrn4);
  ASSERT_TRUE(read.ok()) << read.error().display();
  const std::vector<Message>& m = qrn4(*read).messages;
  ASSERT_EQ(m.size(), 5u);
  // The developer role maps to System.
  EXPECT_EQ(m[0].role, Role::System);
  // A system content array of two text parts stays two parts.
  EXPECT_EQ(m[1].content.size(), 2u);
  EXPECT_EQ(m[2].role, Role::User);
  ASSERT_EQ(m[2].content.size(), 2u);
  EXPECT_EQ(m[2].content[1].type, ContentType::Image);
  EXPECT_EQ(m[2].content[1].image->template_placeholder, "<img>");
  // The assistant role maps to Chatbot; its reasoning_content becomes the thinking of one content
  // part even though content is null.
  EXPECT_EQ(m[3].role, Role::Chatbot);
  ASSERT_EQ(m[3].content.size(), 1u);
  EXPECT_EQ(m[3].content[0].thinking, "think");
  // Arguments given as a JSON object are stored as compact JSON text.
  EXPECT_EQ(m[3].tool_calls, (std::vector<ToolCall>{{"c1", "f", R"({"x":1})"}}));
  // Text that is not a JSON object is wrapped, so the result is one document.
  EXPECT_EQ(m[4].role, Role::Tool);
  // "[1, 2]" parses as JSON but not as an object, so it is wrapped as {"content": "[1, 2]"}.
  EXPECT_EQ(m[4].content[0].document, (Json{{"content", "[1, 2]"}}));
  // ids_by_index lists the ids of the assistant's tool calls in order.
  EXPECT_EQ(read->tool_call_ids.ids_by_index, std::vector<std::string>{"c1"});
}

TEST(ChatRequestReader, OptionsAndExtensions) {
  const Json request = with_messages({
      {"tools", {{{"type", "function"}, {"function", {{"name", "f"}, {"parameters", {{"type", "object"}}}}}}}},
      {"stop", {"END", "STOP"}},
      {"response_format", {{"type", "json_schema"}, {"json_schema", {{"name", "s"}, {"schema", {{"type", "object"}}}}}}},
      {"documents", {{{"id", "d"}}}},
      {"reasoning", false},
      {"citation_quality", "off"},
      {"template_id", "qrn5-strict"},
      {"max_tokens", 9},
      {"n", 1},
      {"logprobs", false},
  });
  auto read = read_chat_request(request, ChatFormat::Qrn5);
  ASSERT_TRUE(read.ok()) << read.error().display();
  const RenderQrn4Options& o = qrn4(*read);
  ASSERT_EQ(o.available_tools.size(), 1u);
  // A tool without a description gets "".
  EXPECT_EQ(o.available_tools[0].description, "");
  // A json_schema response format turns on json_mode and stores the schema as compact JSON text.
  EXPECT_TRUE(o.json_mode);
  EXPECT_EQ(o.json_schema, R"({"type":"object"})");
  EXPECT_EQ(o.documents.size(), 1u);
  // "reasoning": false disables reasoning and "citation_quality": "off" disables grounding.
  EXPECT_EQ(o.reasoning_type, ReasoningType::Disabled);
  EXPECT_EQ(o.grounding, Grounding::Disabled);
  EXPECT_EQ(o.template_id, "qrn5-strict");
  const FilterOptions& f = read->filter_options;
  EXPECT_EQ(f.exclusive_stops, (std::vector<std::string>{"END", "STOP"}));
  EXPECT_TRUE(f.vorl_tool_calls);
  // qrn5-strict turns nested XML off and XML text decoding on, as in the format table.
  EXPECT_FALSE(f.vorl_nested_xml);  // qrn5-strict
  EXPECT_TRUE(f.vorl_decode_xml_text);
  // document_lookup holds one list of ids per document.
  EXPECT_EQ(f.document_lookup, (std::vector<std::vector<std::string>>{{"d"}}));
  // Only max_tokens is forwarded; "n": 1 and "logprobs": false are accepted and leave nothing
  // behind.
  EXPECT_EQ(read->generation, (Json{{"max_tokens", 9}}));
  EXPECT_TRUE(read->render_options.index() == 1);

  // tool_choice "none": no tools offered, tool markup read as text.
  auto none = read_chat_request(with_messages({{"tools", request["tools"]}, {"tool_choice", "none"},
                                               {"safety_mode", "strict"}}),
                                ChatFormat::Qrn3);
  // With tool_choice "none" no tools are offered and the action marker is absent from the filter's
  // token map, so tool markup reads as text; safety_mode is accepted on Qrn3.
  ASSERT_TRUE(none.ok()) << none.error().display();
  const auto& q3 = std::get<RenderQrn3Options>(none->render_options);
  EXPECT_TRUE(q3.available_tools.empty());
  EXPECT_EQ(q3.safety_mode, SafetyMode::Strict);
  EXPECT_FALSE(none->filter_options.token_map.contains("<|START_ACTION|>"));
}

// Each row must fail as a Json error whose message names the key path in backticks and gives the
// reason, matched exactly.
TEST(ChatRequestReader, UnmappableKeysAreErrorsNamingKeyAndReason) {
  struct Row {
    const char* name;
    Json request;
    std::string message;
  };
  // A valid first message, so the failing tool call's path is messages[1].
  const Json user = {{"role", "user"}, {"content", "hi"}};
  const std::vector<Row> rows = {
      {"n", with_messages({{"n", 2}}), "`n`: one prompt gives one answer; several choices are the model runtime's "
                                       "business, not the prompt layer's (run the stream once per sample)"},
      {"logprobs", with_messages({{"logprobs", true}}),
       "`logprobs`: token log-probabilities come from the model runtime, not the prompt layer"},
      {"top_logprobs", with_messages({{"top_logprobs", 2}}),
       "`top_logprobs`: token log-probabilities come from the model runtime, not the prompt layer"},
      {"unknown key", with_messages({{"frobnicate", 1}}), "`frobnicate`: not a chat-completions key this layer knows"},
      {"forced tool", with_messages({{"tool_choice", "required"}}),
       "`tool_choice`: the Quorin formats cannot force a tool call; give \"auto\" or \"none\""},
      {"missing messages", Json::object(), "`messages`: missing"},
      {"role", with_messages({}, {{{"role", "narrator"}, {"content", "x"}}}),
       "`messages[0].role`: unknown role \"narrator\", expected one of: system, developer, user, assistant, tool"},
      {"name", with_messages({}, {{{"role", "user"}, {"content", "x"}, {"name", "bob"}}}),
       "`messages[0].name`: participant names have no place in a Quorin prompt"},
      {"image without placeholder",
       with_messages({}, {{{"role", "user"}, {"content", {{{"type", "image_url"}, {"image_url", {{"url", "u"}}}}}}}}),
       "`messages[0].content[0]`: an image part needs the request's `image_placeholder` (the text the caller's "
       "runtime replaces with the image)"},
      {"audio part", with_messages({}, {{{"role", "user"}, {"content", {{{"type", "input_audio"}}}}}}),
       "`messages[0].content[0].type`: content parts of type \"input_audio\" cannot be written into a Quorin "
       "prompt; only text and image_url are read"},
      {"bad arguments",
       with_messages({}, {user, {{"role", "assistant"},
                                 {"tool_calls", {{{"id", "a"}, {"function", {{"name", "f"}, {"arguments", "[1]"}}}}}}}}),
       "`messages[1].tool_calls[0].function.arguments`: must hold a JSON object"},
      {"unknown message key", with_messages({}, {{{"role", "assistant"}, {"content", "x"}, {"reasoning", "r"}}}),
       "`messages[0].reasoning`: unknown key for a message of role \"assistant\""},
      {"empty stop", with_messages({{"stop", ""}}), "`stop`: an empty stop sequence"},
      {"empty stop in a list", with_messages({{"stop", {"a", ""}}}), "`stop[1]`: an empty stop sequence"},
      {"tool without id", with_messages({}, {{{"role", "tool"}, {"content", "x"}}}),
       "`messages[0].tool_call_id`: missing"},
      {"strict tool", with_messages({{"tools", {{{"type", "function"}, {"function", {{"name", "f"}, {"strict", true}}}}}}}),
       "`tools[0].function.strict`: the prompt cannot hold the model to the schema; strict decoding is the model "
       "runtime's business (set it false or leave it out)"},
      {"strict schema",
       with_messages({{"response_format", {{"type", "json_schema"},
                                           {"json_schema", {{"name", "s"}, {"strict", true}, {"schema", Json::object()}}}}}}),
       "`response_format.json_schema.strict`: the prompt cannot hold the model to the schema; strict decoding is "
       "the model runtime's business (set it false or leave it out)"},
      {"safety on qrn4", with_messages({{"safety_mode", "strict"}}), "`safety_mode`: only the qrn3 format has a safety mode"},
      {"audio out", with_messages({{"audio", {{"voice", "x"}}}}), "`audio`: audio output is not part of the Quorin formats"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row is read as Qrn4, which is why the safety_mode row fails.
    auto read = read_chat_request(row.request, ChatFormat::Qrn4);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::Json);
    EXPECT_EQ(read.error().message, row.message);
  }
  // Read from raw text, a repeated key is caught; a Json value already parsed could not show the
  // duplicate.
  auto text = read_chat_request_json(R"({"messages": [], "messages": []})", ChatFormat::Qrn5);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message, "duplicate field `messages`");
}

TEST(ChatRequestReader, FormatNames) {
  EXPECT_EQ(chat_format_from_name("qrn4"), ChatFormat::Qrn4);
  // Format names are exact and case-sensitive.
  EXPECT_EQ(chat_format_from_name("QRN4"), std::nullopt);
  // template_id is checked against the format: a qrn5 template with the Qrn3 format is refused.
  auto wrong = read_chat_request(with_messages({{"template_id", "qrn5"}}), ChatFormat::Qrn3);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "`template_id`: not a qrn3 template");
}

}  // namespace
}  // namespace tessil
