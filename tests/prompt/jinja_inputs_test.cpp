// The conversion of prepared template messages, tools and documents into the
// shapes the Jinja templates read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prompt/jinja_inputs.hpp"

namespace tessil::prompt {
namespace {

// Builds a CHATBOT message in the prepared shape. The tool_results array is empty, so the
// conversion leaves the message in place instead of expanding it into tool messages.
Json chatbot(Json tool_calls, Json content) {
  return {{"role", "CHATBOT"},
          {"tool_calls", std::move(tool_calls)},
          {"content", std::move(content)},
          {"tool_results", Json::array()}};
}

// A content item before conversion. The conversion copies data under a key named after the type,
// so this item gains "text".
Json text_item(const std::string& data) { return {{"type", "text"}, {"data", data}}; }

Result<Json, TessilError> convert(const Json& messages, bool raw = false) {
  return to_jinja_messages(messages, raw);
}

// The call text maps tool_call_id to id, tool_name to function.name and parameters to
// function.arguments, and adds type "function". The JSON text holds the name se"arch, which the
// escaped route writes back with a backslash before the quote.
TEST(JinjaMessages, ToolCallTurnGetsCallsAndItsFirstTextBecomesThePlan) {
  const Json messages = Json::array(
      {chatbot({R"({"tool_call_id": "0", "tool_name": "se\"arch", "parameters": {"q": "x", "a": [1]}})"},
               {text_item("plan"), text_item("more")})});
  auto out = convert(messages);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const Json expected_call = Json::parse(
      R"({"id": "0", "type": "function", "function": {"name": "se\\\"arch", "arguments": {"q": "x", "a": [1]}}})");
  const Json& m = (*out)[0];
  EXPECT_EQ(m["tool_calls"][0], expected_call);
  // The dump shows q before a, so the parsed parameters keep the call text's key order rather than
  // a sorted one.
  EXPECT_EQ(m["tool_calls"][0]["function"]["arguments"].dump(), R"({"q":"x","a":[1]})");
  // The first text item becomes a thinking item that keeps data and copies it under thinking.
  EXPECT_EQ(m["content"][0], Json::parse(R"({"type": "thinking", "data": "plan", "thinking": "plan"})"));
  // Only the first text is the plan.
  EXPECT_EQ(m["content"][1], Json::parse(R"({"type": "text", "data": "more", "text": "more"})"));
  EXPECT_EQ(m["tool_results"], Json::array());

  // Raw mode skips the escaping, so the name is the parsed string itself.
  auto raw = convert(messages, /*raw=*/true);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ((*raw)[0]["tool_calls"][0]["function"]["name"], "se\"arch");
}

TEST(JinjaMessages, ContentItemsGainTheKeyNamedAfterTheirType) {
  const Json messages = Json::parse(R"([
    {"role": "USER", "tool_calls": [], "content": [
      {"type": "text", "data": "Hi"}, {"type": "image", "data": "<img>"}, {"type": "", "data": "e"},
      {"type": 7, "data": "n"}, {"type": "thinking"}, {"data": "no type"}, "not an object"],
     "tool_results": []},
    {"role": "tool", "content": [{"type": "text", "data": "kept"}]},
    "not a message",
    {"role": "TOOL", "content": [{"type": "text", "data": "kept"}], "tool_results": []}
  ])");
  auto out = convert(messages);
  ASSERT_TRUE(out.ok()) << out.error().display();
  // A type that is not a string, such as 7, gets the key "" just as an empty type does. A thinking
  // item with no data gets thinking set to null. Items without a type, and non-objects, stay as
  // they are.
  EXPECT_EQ((*out)[0]["content"], Json::parse(R"([
      {"type": "text", "data": "Hi", "text": "Hi"}, {"type": "image", "data": "<img>", "image": "<img>"},
      {"type": "", "data": "e", "": "e"}, {"type": 7, "data": "n", "": "n"},
      {"type": "thinking", "thinking": null}, {"data": "no type"}, "not an object"])"));
  // Tool roles (any case) keep their items; non-objects pass through; an
  // empty tool_results leaves the message where it is.
  EXPECT_EQ((*out)[1], messages[1]);
  EXPECT_EQ((*out)[2], "not a message");
  EXPECT_EQ((*out)[3], messages[3]);
}

// Each tool_results entry becomes its own message with role "tool" and the entry's tool_call_id,
// placed where the source message stood. The source's tool_calls and content are not carried over.
TEST(JinjaMessages, ToolResultsBecomeOneToolMessagePerEntryInPlace) {
  const Json messages = Json::parse(R"([
    {"role": "USER", "tool_calls": [], "content": [], "tool_results": []},
    {"role": "TOOL", "tool_calls": [], "content": [], "tool_results": [
      {"tool_call_id": 0, "documents": ["{\"content\": \"a\"}", " [1, 2] "]},
      {"tool_call_id": -3, "documents": []}]},
    {"role": "CHATBOT", "tool_calls": ["", 5], "content": [], "tool_results": []}
  ])");
  auto out = convert(messages);
  ASSERT_TRUE(out.ok()) << out.error().display();
  // Documents arrive as JSON text and are parsed, with surrounding spaces allowed as in " [1, 2]
  // ", then wrapped under document.data. An entry with no documents gives an empty content list,
  // and a negative id is accepted. The CHATBOT's tool_calls of an empty string and a number pass
  // through unparsed.
  EXPECT_EQ(*out, Json::parse(R"([
    {"role": "USER", "tool_calls": [], "content": [], "tool_results": []},
    {"role": "tool", "tool_call_id": 0, "content": [
      {"type": "document", "document": {"data": {"content": "a"}}},
      {"type": "document", "document": {"data": [1, 2]}}]},
    {"role": "tool", "tool_call_id": -3, "content": []},
    {"role": "CHATBOT", "tool_calls": ["", 5], "content": [], "tool_results": []}
  ])"));
}

TEST(JinjaMessages, MalformedInputFailsWithItsFixedMessage) {
  struct Row {
    const char* what;
    const char* messages;
    ErrorKind kind;
    const char* message;  // exact for Validation, a prefix check only for Json
  };
  // The fixed validation messages, one per check: the id, the documents list, then each single
  // document.
  const char* bad_id = "Invalid tool call id in results during jinja conversion";
  const char* bad_docs = "Invalid tool result documents during jinja conversion";
  const char* bad_doc = "Invalid tool document format during jinja conversion";
  // Ids must be JSON integers that fit int64. 2.0 is refused even though it is integral, because
  // it is a float, and 9223372036854775808 is one past the int64 maximum.
  const Row rows[] = {
      {"fractional id", R"([{"tool_results": [{"tool_call_id": 1.5, "documents": []}]}])",
       ErrorKind::Validation, bad_id},
      {"integral float id", R"([{"tool_results": [{"tool_call_id": 2.0, "documents": []}]}])",
       ErrorKind::Validation, bad_id},
      {"text id", R"([{"tool_results": [{"tool_call_id": "0", "documents": []}]}])",
       ErrorKind::Validation, bad_id},
      {"id above int64",
       R"([{"tool_results": [{"tool_call_id": 9223372036854775808, "documents": []}]}])",
       ErrorKind::Validation, bad_id},
      {"missing id", R"([{"tool_results": [{"documents": []}]}])", ErrorKind::Validation, bad_id},
      {"entry not an object", R"([{"tool_results": [3]}])", ErrorKind::Validation, bad_id},
      {"documents as text", R"([{"tool_results": [{"tool_call_id": 0, "documents": "x"}]}])",
       ErrorKind::Validation, bad_docs},
      {"documents missing", R"([{"tool_results": [{"tool_call_id": 0}]}])", ErrorKind::Validation,
       bad_docs},
      {"empty document", R"([{"tool_results": [{"tool_call_id": 0, "documents": [""]}]}])",
       ErrorKind::Validation, bad_doc},
      {"number document", R"([{"tool_results": [{"tool_call_id": 0, "documents": [1]}]}])",
       ErrorKind::Validation, bad_doc},
      {"document not JSON",
       R"([{"tool_results": [{"tool_call_id": 0, "documents": ["{\"a\": 1} x"]}]}])",
       ErrorKind::Json, ""},
      {"tool call not JSON", R"([{"tool_calls": ["{nope"]}])", ErrorKind::Json, ""},
      {"tool call not an object", R"([{"tool_calls": ["[1, 2]"]}])", ErrorKind::Json, ""},
      // The first failing message decides, even when a later one fails too.
      {"first error wins",
       R"([{"tool_results": [{"tool_call_id": 0, "documents": 1}]}, {"tool_calls": ["{"]}])",
       ErrorKind::Validation, bad_docs},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto out = convert(Json::parse(row.messages));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, row.kind);
    if (row.kind == ErrorKind::Validation) {
      EXPECT_EQ(out.error().message, row.message);
      EXPECT_EQ(out.error().display(), std::string("Template validation error: ") + row.message);
    } else {
      // JSON errors carry the parser's own text, so only a non-empty message and the display
      // prefix are checked. rfind at position 0 is a prefix test.
      EXPECT_FALSE(out.error().message.empty());
      EXPECT_EQ(out.error().display().rfind("JSON serialization error: ", 0), 0u);
    }
  }
}

// Unless raw, tool names and descriptions are escaped as JSON string content. Parameters are
// neither escaped nor reordered. In documents, each special token is replaced in keys and string
// values at every depth, while numbers and null stay as they are.
TEST(JinjaInputs, ToolsAreEscapedForJsonUnlessRawAndDocumentsAreEscapedAtAnyDepth) {
  Tool tool;
  tool.name = "say \"hi\"\\";
  tool.description = "line\nnext <b>";
  tool.parameters = Json::parse(R"({"type": "object", "b": 1, "a": 2})");
  const std::vector<Json> documents = {
      Json::parse(R"({"<|T|>": "x <|T|>", "nested": {"k<|T|>": ["<|T|>", 1, {"<|T|>": null}]}})")};
  const EscapedSpecialTokens tokens = {{"<|T|>", "[T]"}};
  const SpecialTokenEscaper escaper(tokens);

  auto escaped = to_jinja_inputs(Json::array(), {tool}, documents, escaper, false);
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->tools, Json::parse(R"([{"type": "function", "function": {
      "name": "say \\\"hi\\\"\\\\", "description": "line\\nnext <b>",
      "parameters": {"type": "object", "b": 1, "a": 2}}}])"));
  EXPECT_EQ(escaped->tools[0]["function"]["parameters"].dump(), R"({"type":"object","b":1,"a":2})");
  EXPECT_EQ(escaped->documents,
            Json::parse(R"([{"[T]": "x [T]", "nested": {"k[T]": ["[T]", 1, {"[T]": null}]}}])"));

  // With an empty token table the documents come back unchanged, and raw leaves name and
  // description exactly as the Tool holds them.
  const EscapedSpecialTokens no_tokens;
  auto raw = to_jinja_inputs(Json::array(), {tool}, documents, SpecialTokenEscaper(no_tokens), true);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->tools[0]["function"]["name"], tool.name);
  EXPECT_EQ(raw->tools[0]["function"]["description"], tool.description);
  EXPECT_EQ(raw->documents, Json(documents));
}

}  // namespace
}  // namespace tessil::prompt
