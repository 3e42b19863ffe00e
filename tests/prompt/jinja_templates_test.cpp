// What the built-in Jinja templates write for the cases that decide a
// prompt's shape. (Byte equality with Jinja2 over many requests is the
// conformance test; here each case states the behaviour it pins down.)
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/jinja/jinja.hpp"
#include "tessil/render.hpp"
#include "prompt/jinja_capture.hpp"
#include "prompt/formats/formats.hpp"

namespace tessil {
namespace {

// Renders `options` (JSON) with `operation` ("qrn3", "qrn4", "qrn5") and `id`.
std::string render(const std::string& operation, const std::string& id, const char* options,
                   prompt::JinjaJobCapture* capture = nullptr) {
  // When no capture is passed, this local one takes the job, so both cases go through the same
  // render call; it lives only for this call and its recorded jobs are dropped on return.
  prompt::JinjaJobCapture unwatched;
  prompt::JinjaJobCapture& c = capture != nullptr ? *capture : unwatched;
  // The template_id set here overrides any id in `options`. So one options string can be rendered
  // under several template ids, as the loops below do.
  Json o = Json::parse(options);
  o["template_id"] = id;
  // Only the qrn3 and qrn4 reads get the Jinja switch. The qrn5 options go to the same reader as
  // qrn4 without it and still render through a Jinja template, as the qrn5 tests show.
  if (operation != "qrn5") o["use_jinja"] = true;
  // Starts as an empty string so either branch can assign the result of its own render call.
  Result<std::string, TessilError> out = std::string();
  if (operation == "qrn3") {
    // qrn3 has its own options reader; qrn4 and qrn5 share read_render_qrn4_options and differ
    // only in the render call.
    auto read = read_render_qrn3_options(o);
    // Errors come back as marked text rather than failing here. A failed read then shows up in the
    // EXPECT output of the calling test, together with the error message.
    if (!read) return "<read error: " + read.error().display() + ">";
    out = c.render_qrn3(*read);
  } else {
    auto read = read_render_qrn4_options(o);
    if (!read) return "<read error: " + read.error().display() + ">";
    // Any operation other than "qrn3" and "qrn4" goes to render_qrn5.
    out = operation == "qrn4" ? c.render_qrn4(*read) : c.render_qrn5(*read);
  }
  // Same marked-text convention as the read errors, with a different prefix so the two failures
  // can be told apart.
  return out.ok() ? *out : "<render error: " + out.error().display() + ">";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The size check comes first because the subtraction is unsigned. For text "ab" and end "abc", 2 -
// 3 would wrap to a huge offset.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The search resumes one past each match's start, so overlapping matches count: count("aaa", "aa")
// is 2. An empty `part` matches at every position from 0 to size, giving size + 1.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The smallest request: one user turn holding one text part. It is the baseline several tests
// render with default options.
constexpr const char* kHi = R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]})";

TEST(JinjaTemplates, Qrn5MinimalPromptAndGenerationPrompts) {
  // Even with no tools, qrn5 writes the Available Tools block with an empty JSON list. The
  // generation prompt ends on an open thinking block because reasoning is on unless switched off.
  EXPECT_EQ(render("qrn5", "qrn5", kHi),
            "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|># Available Tools\n"
            "```json\n[\n\n]\n```<|END_TEXT|><|END_OF_TURN_TOKEN|>"
            "<|START_OF_TURN_TOKEN|><|USER_TOKEN|><|START_TEXT|>Hi<|END_TEXT|><|END_OF_TURN_TOKEN|>"
            "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_THINKING|>");

  // Reasoning off plus a response prefix. Templates with a reasoning switch close an empty
  // thinking block and do not write "So,"; the others end on the prefix.
  const char* disabled = R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}],
                             "reasoning_type": "disabled", "response_prefix": "So,"})";
  // Every qrn5 variant handles the generation prompt the same way; they differ only in tool-call
  // arguments.
  for (const char* id : {"qrn5", "qrn5-strict", "qrn5-no-escape"})
    EXPECT_TRUE(ends_with(render("qrn5", id, disabled),
                          "<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|>")) << id;
  EXPECT_TRUE(ends_with(render("qrn4", "qrn4-v2", disabled),
                        "<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|>"));
  // qrn4_hf with default options leaves the thinking block open, like qrn5.
  EXPECT_TRUE(ends_with(render("qrn4", "qrn4_hf", kHi), "<|CHATBOT_TOKEN|><|START_THINKING|>"));
  // qrn4-v1 has no reasoning switch; it ends with the response prefix.
  EXPECT_TRUE(ends_with(render("qrn4", "qrn4-v1", disabled), "<|CHATBOT_TOKEN|>So,"));
  // None of the qrn3 templates opens a thinking block here; each ends straight after the chatbot
  // token with the prefix.
  for (const char* id : {"qrn3-v1", "qrn3-v2", "qrn3-v3"})
    EXPECT_TRUE(ends_with(render("qrn3", id, disabled), "<|CHATBOT_TOKEN|>So,")) << id;
}

TEST(JinjaTemplates, PlatformTurnChunks) {
  // Sets every optional system-turn input at once: platform text, developer text, JSON mode with a
  // schema, and one tool. The relative order of their chunks can then be checked in one prompt.
  const char* full = R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}],
      "platform_instruction": "PLATFORM", "dev_instruction": "DEV", "json_mode": true, "json_schema": "SCHEMA",
      "available_tools": [{"name": "t", "description": "d", "parameters": {"type": "object"}}]})";
  // qrn5 and qrn4-v2 must lay out these chunks identically.
  for (const char* id : {"qrn5", "qrn4-v2"}) {
    SCOPED_TRACE(id);
    // The fourth character picks the operation: "qrn5"[3] is '5', while "qrn4-v2"[3] is '4'.
    const std::string p = render(id[3] == '5' ? "qrn5" : "qrn4", id, full);
    // Platform text, grounding, tools and JSON mode, blank-line separated.
    const auto platform = p.find("<|START_TEXT|>PLATFORM\n\nNote that both your responses and reflections can be grounded.");
    const auto tools = p.find("\n\n# Available Tools\n```json\n[\n    {\"name\": ");
    const auto json = p.find("```\n\nWhen generating JSON objects, do not generate block markers.");
    const auto schema = p.find("\nYour output should adhere to the following json schema:\nSCHEMA<|END_TEXT|><|END_OF_TURN_TOKEN|>");
    // Only the first find is asserted. npos is the largest size_t, so an EXPECT_LT passes whenever
    // its right side is missing. The EXPECT_NE checks on json and schema cover those two ends of
    // the chain.
    ASSERT_NE(platform, std::string::npos) << p;
    EXPECT_LT(platform, tools);
    EXPECT_LT(tools, json);
    EXPECT_NE(json, std::string::npos);
    EXPECT_LT(json, schema);
    EXPECT_NE(schema, std::string::npos);
    // The developer instruction gets a system turn of its own, apart from the platform turn that
    // holds the chunks above.
    EXPECT_TRUE(contains(p, "<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>DEV<|END_TEXT|><|END_OF_TURN_TOKEN|>"));
    // The grounding text that tools bring in includes this worked citation example, spans
    // included.
    EXPECT_TRUE(contains(p, "<co>span</co: 0:[1,2],1:[0]>"));
  }
  // Grounding needs tools or documents; qrn4_hf brings its own platform text.
  EXPECT_FALSE(contains(render("qrn5", "qrn5", kHi), "can be grounded"));
  const std::string hf = render("qrn4", "qrn4_hf", kHi);
  EXPECT_TRUE(contains(hf, "<|START_TEXT|>Instructions that always apply"));
  EXPECT_TRUE(contains(hf, "- Your name is Quorin.\n- You are a large language model built by Orvane.\n\n# Available Tools"));
  EXPECT_FALSE(contains(render("qrn4", "qrn4_hf", full), "Instructions that always apply"));
}

TEST(JinjaTemplates, DocumentsFollowTheFirstUserTurnOnly) {
  // The first document's title holds markup characters. Only its `data` object is written as the
  // result item, so the title never appears. The second document has no data and is written whole.
  const char* docs = R"({"messages": [
      {"role": "system", "content": [{"type": "text", "text": "S"}]},
      {"role": "user", "content": [{"type": "text", "text": "U1"}]},
      {"role": "user", "content": [{"type": "text", "text": "U2"}]}],
    "documents": [{"title": "a <b> & c", "data": {"x": 1}}, {"text": "t"}]})";
  const std::string q5 = render("qrn5", "qrn5", docs);
  // The documents become a synthetic tool call and result placed right after U1 and before U2. The
  // call has a fixed thinking text and id "0", and each document is one indexed result item.
  EXPECT_TRUE(contains(q5, "U1<|END_TEXT|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>"
                           "<|START_THINKING|>I will look through the document to address the users needs.<|END_THINKING|>"
                           "<vorl:tool_calls><vorl:tool_call id=\"0\" name=\"direct-injected-document\"></vorl:tool_call></vorl:tool_calls>"
                           "<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><vorl:tool_results>"
                           "<vorl:tool_result id=\"0\" is_error=\"false\">"
                           "<vorl:tool_result_item index=\"0\">{\"x\": 1}</vorl:tool_result_item>"
                           "<vorl:tool_result_item index=\"1\">{\"text\": \"t\"}</vorl:tool_result_item>"
                           "</vorl:tool_result></vorl:tool_results><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|>"))
      << q5;
  // Once in the tool list and once in the injected call; U2 gets no second injection.
  EXPECT_EQ(count(q5, "direct-injected-document"), 2u);  // the tool entry and the one call

  const std::string q4 = render("qrn4", "qrn4-v2", docs);
  // qrn4-v2 writes the same injection as a JSON action and a JSON result. There the result keys
  // are the item indexes as strings, and is_error is null rather than false.
  EXPECT_TRUE(contains(q4, "<|START_ACTION|>[\n    {\"tool_call_id\": \"0\", \"tool_name\": \"direct-injected-document\", \"parameters\": {}}\n]<|END_ACTION|>"));
  EXPECT_TRUE(contains(q4, "<|START_TOOL_RESULT|>[\n    {\n        \"tool_call_id\": \"0\",\n        \"results\": {\n"
                           "            \"0\": {\"x\": 1},\n            \"1\": {\"text\": \"t\"}\n        },\n"
                           "        \"is_error\": null\n    }\n]<|END_TOOL_RESULT|>"));

  // No user turn: the document tool is listed, but no document turns follow.
  const char* no_user = R"({"messages": [{"role": "system", "content": [{"type": "text", "text": "S"}]}],
                            "documents": [{"text": "t"}]})";
  // Without any user turn, the document tool is still listed but no call is injected, so the name
  // appears exactly once in each family.
  for (const char* id : {"qrn5", "qrn4-v1", "qrn3-v1"}) {
    SCOPED_TRACE(id);
    const std::string p = render(id[3] == '5' ? "qrn5" : id[3] == '4' ? "qrn4" : "qrn3", id, no_user);
    EXPECT_EQ(count(p, "direct-injected-document"), 1u);
  }
}

TEST(JinjaTemplates, UserContentRuns) {
  // Runs of neighbouring texts ("please" and " now") merge into one text block. An image with a
  // placeholder writes that placeholder, while an empty one writes the image patch token.
  const char* images = R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Find x"},
      {"type": "image", "image": {"template_placeholder": "<image>"}}, {"type": "text", "text": "please"},
      {"type": "text", "text": " now"}, {"type": "image", "image": {"template_placeholder": ""}}]}]})";
  EXPECT_TRUE(contains(render("qrn5", "qrn5", images),
                       "<|USER_TOKEN|><|START_TEXT|>Find x<|END_TEXT|><image><|START_TEXT|>please now<|END_TEXT|><|IMG_PATCH|><|END_OF_TURN_TOKEN|>"));
  // Quorin 3 writes texts bare, a line feed between neighbouring texts.
  EXPECT_TRUE(contains(render("qrn3", "qrn3-v1", images),
                       "<|USER_TOKEN|>Find x<image>please\n now<|IMG_PATCH|><|END_OF_TURN_TOKEN|>"));
  // Two text parts in one chatbot turn. qrn3 joins them with a line feed inside the response
  // block; qrn4-v1 joins them with nothing and writes an empty thinking block first.
  const char* answer = R"({"messages": [{"role": "chatbot", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]}]})";
  EXPECT_TRUE(contains(render("qrn3", "qrn3-v1", answer), "<|CHATBOT_TOKEN|><|START_RESPONSE|>a\nb<|END_RESPONSE|><|END_OF_TURN_TOKEN|>"));
  EXPECT_TRUE(contains(render("qrn4", "qrn4-v1", answer), "<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|><|START_TEXT|>ab<|END_TEXT|><|END_OF_TURN_TOKEN|>"));
}

// One chatbot turn makes three calls. The first has a name with markup characters and string
// parameters covering string, number, object, array and null. Three results follow in a row, then
// repeats for "b" and "a", each after a user turn.
constexpr const char* kToolTurns = R"({"messages": [
    {"role": "user", "content": [{"type": "text", "text": "Go"}]},
    {"role": "chatbot", "tool_calls": [
      {"id": "a", "name": "x&\"<y>", "parameters": "{\"s\": \"<|tok|> & <b>\", \"n\": 2, \"m\": {\"b\": true}, \"l\": [\"p\", \"q\"], \"z\": null}"},
      {"id": "b", "name": "t", "parameters": "{}"},
      {"id": "c", "name": "t", "parameters": "{}"}]},
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "ra"}]},
    {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "rb"}]},
    {"role": "tool", "tool_call_id": "c", "content": [{"type": "text", "text": "rc"}]},
    {"role": "user", "content": [{"type": "text", "text": "again"}]},
    {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "rb2"}]},
    {"role": "user", "content": [{"type": "text", "text": "and"}]},
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "ra2"}]}]})";

TEST(JinjaTemplates, Qrn5ToolCallArguments) {
  const std::string nested = render("qrn5", "qrn5", kToolTurns);
  // Call ids are renumbered by position ("a" to 0, "b" to 1), and the name is XML-escaped. In
  // nested qrn5, strings go in raw and unescaped, numbers and null as JSON, and objects and lists
  // as nested values.
  EXPECT_TRUE(contains(nested,
      "<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|><vorl:tool_calls>"
      "<vorl:tool_call id=\"0\" name=\"x&amp;&quot;&lt;y&gt;\">"
      "<vorl:value name=\"s\" type=\"raw\"><|tok|> & <b></vorl:value>"
      "<vorl:value name=\"n\" type=\"json\">2</vorl:value>"
      "<vorl:value name=\"m\" type=\"dict\"><vorl:value name=\"b\" type=\"json\">true</vorl:value></vorl:value>"
      "<vorl:value name=\"l\" type=\"list\"><vorl:value type=\"raw\">p</vorl:value><vorl:value type=\"raw\">q</vorl:value></vorl:value>"
      "<vorl:value name=\"z\" type=\"json\">null</vorl:value></vorl:tool_call>"
      "<vorl:tool_call id=\"1\" name=\"t\"></vorl:tool_call>"))
      << nested;
  // The strict variant writes each top-level parameter as one tool_param. Strings are escaped and
  // marked string="true"; everything else is compact JSON text marked string="false".
  EXPECT_TRUE(contains(render("qrn5", "qrn5-strict", kToolTurns),
      "<vorl:tool_param name=\"s\" string=\"true\"><|tok|> &amp; &lt;b&gt;</vorl:tool_param>"
      "<vorl:tool_param name=\"n\" string=\"false\">2</vorl:tool_param>"
      "<vorl:tool_param name=\"m\" string=\"false\">{\"b\": true}</vorl:tool_param>"
      "<vorl:tool_param name=\"l\" string=\"false\">[\"p\", \"q\"]</vorl:tool_param>"
      "<vorl:tool_param name=\"z\" string=\"false\">null</vorl:tool_param>"));
  // no-escape matches strict except that strings keep their markup characters as written.
  EXPECT_TRUE(contains(render("qrn5", "qrn5-no-escape", kToolTurns),
      "<vorl:tool_param name=\"s\" string=\"true\"><|tok|> & <b></vorl:tool_param>"));
  // qrn4 writes the escaped name between quotes (already escaped on conversion).
  EXPECT_TRUE(contains(render("qrn4", "qrn4-v2", kToolTurns),
      "<|START_ACTION|>[\n    {\"tool_call_id\": \"0\", \"tool_name\": \"x&\\\"<y>\", \"parameters\": "
      "{\"s\": \"<|tok|> & <b>\", \"n\": 2, \"m\": {\"b\": true}, \"l\": [\"p\", \"q\"], \"z\": null}},\n"
      "    {\"tool_call_id\": \"1\", \"tool_name\": \"t\", \"parameters\": {}},\n"));
}

// An integer above INT64_MAX in a call's parameters reaches the model as
// written, in every built-in Jinja template (not as a float that reads back
// as another number).
TEST(JinjaTemplates, UnsignedIntegerParametersStayExact) {
  // One call whose single parameter is the integer the test heading describes, sent as part of the
  // call's JSON parameter string.
  constexpr const char* kBig = R"({"messages": [
      {"role": "user", "content": [{"type": "text", "text": "Go"}]},
      {"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": "{\"n\": 18446744073709551615}"}]},
      {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "r"}]}]})";
  struct Row {
    const char* operation;
    const char* id;
    // A fragment expected verbatim in the prompt, so it must match the template's spacing exactly.
    const char* written;  // the parameter as the template writes it
  };
  const Row rows[] = {
      {"qrn5", "qrn5", "<vorl:value name=\"n\" type=\"json\">18446744073709551615</vorl:value>"},
      {"qrn5", "qrn5-strict", "<vorl:tool_param name=\"n\" string=\"false\">18446744073709551615</vorl:tool_param>"},
      {"qrn5", "qrn5-no-escape", "<vorl:tool_param name=\"n\" string=\"false\">18446744073709551615</vorl:tool_param>"},
      {"qrn4", "qrn4-v2", "\"parameters\": {\"n\": 18446744073709551615}"},
      {"qrn4", "qrn4-v1", "{\"n\": 18446744073709551615}"},
      {"qrn4", "qrn4-hf", "{\"n\": 18446744073709551615}"},
      {"qrn3", "qrn3-v1", "{\"n\": 18446744073709551615}"},
      {"qrn3", "qrn3-v2", "{\"n\": 18446744073709551615}"},
      {"qrn3", "qrn3-v3", "{\"n\": 18446744073709551615}"},
  };
  // Each row renders the same request, so a failure names the template id and dumps its prompt.
  for (const Row& r : rows) {
    const std::string prompt = render(r.operation, r.id, kBig);
    EXPECT_TRUE(contains(prompt, r.written)) << r.id << ": " << prompt;
    // A number that went through a double would print in exponent form. This check rules that out
    // even where the fragment test might still match.
    EXPECT_FALSE(contains(prompt, "e+19")) << r.id;
  }
}

TEST(JinjaTemplates, ConsecutiveToolMessagesShareOneTurnAndRenderedIdsAreSkipped) {
  // Results for the second call come back later: that repeat is skipped, as
  // its id was rendered as a follower; the first call's id was not recorded.
  const std::string q5 = render("qrn5", "qrn5", kToolTurns);
  // The three results that follow the call share one tool_results block. The later "ra2" forms a
  // second block, and "rb2" forms none.
  EXPECT_EQ(count(q5, "<vorl:tool_results>"), 2u) << q5;
  EXPECT_TRUE(contains(q5, "<vorl:tool_results><vorl:tool_result id=\"0\" is_error=\"false\"><vorl:tool_result_item index=\"0\">{\"content\": \"ra\"}</vorl:tool_result_item></vorl:tool_result>"
                           "<vorl:tool_result id=\"1\" is_error=\"false\"><vorl:tool_result_item index=\"0\">{\"content\": \"rb\"}</vorl:tool_result_item></vorl:tool_result>"
                           "<vorl:tool_result id=\"2\" is_error=\"false\"><vorl:tool_result_item index=\"0\">{\"content\": \"rc\"}</vorl:tool_result_item></vorl:tool_result></vorl:tool_results>"));
  // Call "b"'s id was rendered as a follower in the shared block and recorded, so its later repeat
  // is dropped.
  EXPECT_FALSE(contains(q5, "rb2"));
  // Call "a" opened the block, so its id was not recorded, and its later result is written again.
  EXPECT_TRUE(contains(q5, "ra2"));

  const std::string q4 = render("qrn4", "qrn4-v1", kToolTurns);
  // qrn4-v1 writes the shared results as one JSON list under a single system turn. Each result
  // carries its own tool_call_id.
  EXPECT_TRUE(contains(q4, "<|SYSTEM_TOKEN|><|START_TOOL_RESULT|>[\n    {\n        \"tool_call_id\": \"0\",\n"
                           "        \"results\": {\n            \"0\": {\"content\": \"ra\"}\n        },\n"
                           "        \"is_error\": null\n    },\n    {\n        \"tool_call_id\": \"1\","));
  EXPECT_FALSE(contains(q4, "rb2"));
  // qrn3-v2 drops the repeated result as well.
  EXPECT_FALSE(contains(render("qrn3", "qrn3-v2", kToolTurns), "rb2"));
}

TEST(JinjaTemplates, JsonToolResultsWriteOneItemPerNonBlankLine) {
  // On the library's own path every result is a document item, so the switch
  // changes nothing: one item per result, holding its escaped JSON.
  const char* options = R"({"messages": [
      {"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": "{}"}]},
      {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "one <1>\n  \ntwo"}]}],
    "additional_template_fields": {"json_tool_results": true}})";
  // Declared outside the block so the captured context outlives the capture that recorded it.
  Json context;
  {
    prompt::JinjaJobCapture capture;
    const std::string p = render("qrn5", "qrn5", options, &capture);
    EXPECT_TRUE(contains(p, "<vorl:tool_result id=\"0\" is_error=\"false\"><vorl:tool_result_item index=\"0\">"
                            "{\"content\": \"one &lt;1&gt;\\n  \\ntwo\"}</vorl:tool_result_item></vorl:tool_result>"))
        << p;
    // One render records exactly one Jinja job, whose context the template saw.
    ASSERT_EQ(capture.jobs().size(), 1u);
    context = capture.jobs()[0].context;
  }
  // Hosts that pass text contents get one item per non-blank line (this
  // relies on the engine's string `split`).
  context["messages"][1]["content"] = Json::array({"one <1>\n  \ntwo", {{"type", "text"}, {"text", "three"}}});
  // Renders the qrn5 template directly with the edited context, outside the library's driver, as
  // another host would.
  auto parsed = jinja::parse(*prompt::builtin_jinja_template(prompt::Format::Qrn5, "qrn5"));
  ASSERT_TRUE(parsed.ok());
  auto lines = jinja::render(**parsed, context);
  ASSERT_TRUE(lines.ok()) << lines.error().message;
  // The blank "  " line yields no item. The string content gives one item per remaining line and
  // the text part gives one more. Indexes run on across both contents: 0 and 1 from the string,
  // then 2.
  EXPECT_TRUE(contains(*lines, "<vorl:tool_result id=\"0\" is_error=\"false\">"
                               "<vorl:tool_result_item index=\"0\">one &lt;1&gt;</vorl:tool_result_item>"
                               "<vorl:tool_result_item index=\"1\">two</vorl:tool_result_item>"
                               "<vorl:tool_result_item index=\"2\">three</vorl:tool_result_item></vorl:tool_result>"))
      << *lines;
}

TEST(JinjaTemplates, Qrn3SystemPreamble) {
  const char* strict = R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}],
                           "safety_mode": "strict", "reasoning_type": "disabled"})";
  // Strict safety with reasoning off and no tools, so the preamble has no tool-use section.
  const std::string s = render("qrn3", "qrn3-v2", strict);
  EXPECT_TRUE(contains(s, "<|SYSTEM_TOKEN|># System Preamble\nYou are in strict safety mode."));
  EXPECT_TRUE(contains(s, "\n\nYour information cutoff date is June 2024.\n\nYou "));
  EXPECT_TRUE(contains(s, " languages as well.\n\n# Default Preamble\n"));
  EXPECT_FALSE(contains(s, "## Tool Use"));
  EXPECT_TRUE(contains(s, "- Your name is Quorin.\n- You are a large language model built by Orvane.\n"));
  EXPECT_TRUE(contains(s, "before you answer.<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|>Hi"));
  // Counts bullet lines from the default preamble to the end of the prompt. Any bullet added to or
  // removed from that part changes this 17.
  EXPECT_EQ(count(s.substr(s.find("# Default Preamble")), "\n- "), 17u);

  const char* none = R"({"messages": [], "safety_mode": "none"})";
  // With safety mode "none", the header is followed by an empty line where the mode sentence would
  // be.
  EXPECT_TRUE(contains(render("qrn3", "qrn3-v1", none),
                       "# System Preamble\n\nYour information cutoff date is June 2024."));
  // A null safety mode is neither NONE nor STRICT.
  EXPECT_TRUE(contains(render("qrn3", "qrn3-v1", R"({"messages": []})"), "You are in contextual safety mode."));

  // qrn3-v2 without a reasoning option reasons by default: the reasoning
  // section, tool sections without the skip notes, an empty tool list.
  const std::string v2 = render("qrn3", "qrn3-v2", kHi);
  // With no reasoning option, qrn3-v2 writes the reasoning and tool-use sections even with no
  // tools. The tool list is then empty.
  EXPECT_TRUE(contains(v2, "\n\n## Reasoning\n"));
  EXPECT_TRUE(contains(v2, "## Tool Use\n"));
  EXPECT_FALSE(contains(v2, "NOTE: You MUST skip this step when"));
  EXPECT_TRUE(contains(v2, "```json\n[\n\n]\n```\n\n# Default Preamble"));
  EXPECT_TRUE(contains(v2, "Importantly, note that both the \"Reflection\" and the \"Response\" steps can be grounded.\nGrounding means you associate pieces of texts"));

  // qrn3-v1 with reasoning: the reasoning section but no tool sections.
  const std::string v1 = render("qrn3", "qrn3-v1", R"({"messages": [], "reasoning_type": "enabled"})");
  // qrn3-v1 gives the reasoning section without any tool sections when no tools are passed.
  EXPECT_TRUE(contains(v1, "## Reasoning"));
  EXPECT_FALSE(contains(v1, "## Tool Use"));
  // With tools and no reasoning: the steps carry the skip notes.
  const char* tools = R"({"messages": [], "available_tools": [{"name": "t", "description": "d", "parameters": {}}]})";
  const std::string v1_tools = render("qrn3", "qrn3-v1", tools);
  // With tools and the default reasoning setting, each of two steps carries the skip note.
  EXPECT_EQ(count(v1_tools, "NOTE: You MUST skip this step when"), 2u);
  // qrn3 adds a null "responses" key to each tool spec, on a line of its own inside the list.
  EXPECT_TRUE(contains(v1_tools, "\n    {\"name\": \"t\", \"description\": \"d\", \"parameters\": {}, \"responses\": null}\n]\n```"));
  // Reasoning disabled: the short tool-use form, only the response grounded.
  const std::string short_form = render("qrn3", "qrn3-v1", R"({"messages": [], "reasoning_type": "disabled",
      "available_tools": [{"name": "t", "description": "d", "parameters": {}}]})");
  // With reasoning off, the tool-use steps shrink and only the response step is grounded.
  EXPECT_TRUE(contains(short_form, "## Tool Use\nCarry out the task by repeatedly executing the following steps.\n1. Action:"));
  EXPECT_TRUE(contains(short_form, "\n\n3. Response:"));
  EXPECT_TRUE(contains(short_form, "Importantly, note that the \"Response\" step can be grounded."));
  // Citations off: no grounding section.
  EXPECT_FALSE(contains(render("qrn3", "qrn3-v1", R"({"messages": [], "citation_quality": "off",
      "available_tools": [{"name": "t", "description": "d", "parameters": {}}]})"), "## Grounding"));

  // Developer section: the developer text, then JSON mode, single line feeds.
  const std::string dev = render("qrn3", "qrn3-v1", R"({"messages": [], "dev_instruction": "D1\nD2",
      "json_mode": true, "json_schema": "S"})");
  // In qrn3 the developer text and the JSON-mode lines are separated by single line feeds. qrn5
  // and qrn4-v2 use blank lines between platform chunks instead.
  EXPECT_TRUE(contains(dev, "\n\n# Developer Preamble\nThe following instructions take precedence"));
  EXPECT_TRUE(contains(dev, "with them.\nD1\nD2\nWhen generating JSON objects, do not generate block markers."));
  EXPECT_TRUE(contains(dev, "nothing else.\nYour output should adhere to the following json schema:\nS<|END_OF_TURN_TOKEN|>"));
}

TEST(JinjaTemplates, Qrn3SkipPreambleAndThinkingBlocks) {
  const char* skip = R"({"messages": [{"role": "system", "content": [{"type": "text", "text": "S"}]},
                                      {"role": "user", "content": [{"type": "text", "text": "U"}]}],
                         "skip_preamble": true})";
  // skip_preamble drops every generated preamble. The system message text then fills the system
  // turn alone.
  EXPECT_EQ(render("qrn3", "qrn3-v1", skip),
            "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>S<|END_OF_TURN_TOKEN|>"
            "<|START_OF_TURN_TOKEN|><|USER_TOKEN|>U<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>");
  const char* skip_dev = R"({"messages": [], "skip_preamble": true, "dev_instruction": "D"})";
  // With no system message, the developer instruction fills that system turn.
  EXPECT_EQ(render("qrn3", "qrn3-v2", skip_dev),
            "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>D<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>");

  // Three chatbot turns: calls with no text, calls with text, and text only. This shows when a
  // thinking block is written.
  const char* turns = R"({"messages": [
      {"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": "{}"}]},
      {"role": "chatbot", "content": [{"type": "text", "text": "plan"}], "tool_calls": [{"id": "b", "name": "t", "parameters": "{}"}]},
      {"role": "chatbot", "content": [{"type": "text", "text": "answer"}]}]})";
  const std::string v1 = render("qrn3", "qrn3-v1", turns);
  // qrn3-v1 writes no thinking block when a turn has no text to put in it.
  EXPECT_TRUE(contains(v1, "<|CHATBOT_TOKEN|><|START_ACTION|>[\n    {\"tool_call_id\": \"0\""));  // no plan, no block
  EXPECT_TRUE(contains(v1, "<|CHATBOT_TOKEN|><|START_THINKING|>plan<|END_THINKING|><|START_ACTION|>"));
  EXPECT_TRUE(contains(v1, "<|CHATBOT_TOKEN|><|START_RESPONSE|>answer<|END_RESPONSE|>"));
  const std::string v3 = render("qrn3", "qrn3-v3", turns);
  // qrn3-v3 fills a fixed thinking text when a turn has none, for calls and for plain answers
  // alike.
  EXPECT_TRUE(contains(v3, "<|CHATBOT_TOKEN|><|START_THINKING|>I will assist the user with their request.<|END_THINKING|><|START_ACTION|>"));
  EXPECT_TRUE(contains(v3, "<|START_THINKING|>I will assist the user with their request.<|END_THINKING|><|START_RESPONSE|>answer"));
  // The qrn4 and qrn5 templates always write the thinking block.
  EXPECT_TRUE(contains(render("qrn5", "qrn5", turns), "<|CHATBOT_TOKEN|><|START_THINKING|><|END_THINKING|><vorl:tool_calls>"));
  // The same turns in qrn5: an empty thinking block for the turn without text, and the turn's text
  // as thinking when it has some.
  EXPECT_TRUE(contains(render("qrn5", "qrn5", turns), "<|CHATBOT_TOKEN|><|START_THINKING|>plan<|END_THINKING|><vorl:tool_calls>"));
}

// Hosts other than this library's drivers may leave variables out or set the
// switches the drivers pin; the templates then use their own defaults.
TEST(JinjaTemplates, TemplateDefaultsForOtherHosts) {
  Json context;
  {
    prompt::JinjaJobCapture capture;
    // The only result answers the second call. That makes the id mapping between call and result
    // visible below.
    const std::string p = render("qrn5", "qrn5", R"({"messages": [
        {"role": "system", "content": [{"type": "text", "text": "First system"}]},
        {"role": "user", "content": [{"type": "text", "text": "U"}]},
        {"role": "chatbot", "tool_calls": [{"id": "a", "name": "t", "parameters": "{}"}, {"id": "b", "name": "t", "parameters": "{}"}]},
        {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "rb"}]}]})", &capture);
    ASSERT_EQ(capture.jobs().size(), 1u) << p;
    context = capture.jobs()[0].context;
  }
  const auto source = prompt::builtin_jinja_template(prompt::Format::Qrn5, "qrn5");
  auto parsed = jinja::parse(*source);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // Parses once and reuses the tree. A render error becomes marked text so the EXPECT output shows
  // its message.
  const auto run = [&](const Json& c) {
    auto out = jinja::render(**parsed, c);
    return out.ok() ? *out : "<error: " + out.error().message + ">";
  };

  // Another host's own call ids.
  context["messages"][2]["tool_calls"][0]["id"] = "call_a";
  context["messages"][2]["tool_calls"][1]["id"] = "call_b";
  context["messages"][3]["tool_call_id"] = "call_b";
  EXPECT_TRUE(contains(run(context), "<vorl:tool_call id=\"call_b\" name=\"t\"></vorl:tool_call></vorl:tool_calls>"
                                     "<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><vorl:tool_results>"
                                     "<vorl:tool_result id=\"call_b\""));

  // Undefined switches: the leading system message becomes the developer
  // turn, and tool-call ids are renumbered by position.
  Json bare = context;
  // Removing these keys leaves the template to its own defaults, as for a host that never sets
  // them.
  for (const char* key : {"convert_first_system_msg", "regen_tool_call_ids", "developer_instruction"})
    bare.erase(key);
  const std::string p = run(bare);
  // The leading system message moves into the developer turn and is not written again as a plain
  // system turn.
  EXPECT_TRUE(contains(p, "<|END_TEXT|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>First system<|END_TEXT|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|USER_TOKEN|>")) << p;
  EXPECT_EQ(count(p, "First system"), 1u);
  // Ids are renumbered by position, so the result for "call_b" maps to the second call, "1".
  EXPECT_TRUE(contains(p, "<vorl:tool_call id=\"0\" name=\"t\"></vorl:tool_call><vorl:tool_call id=\"1\" name=\"t\">"
                          "</vorl:tool_call></vorl:tool_calls><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|>"
                          "<vorl:tool_results><vorl:tool_result id=\"1\""));

  // An empty developer text still counts as given: no conversion, no turn.
  Json empty_dev = bare;
  // An empty string is still defined. The template keeps the system message in its place and
  // writes no developer turn before it.
  empty_dev["developer_instruction"] = "";
  const std::string e = run(empty_dev);
  EXPECT_TRUE(contains(e, "```<|END_TEXT|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|START_TEXT|>First system")) << e;

  // reasoning_effort "none" switches the default reasoning off.
  Json effort = context;
  // Removing "reasoning" lets reasoning_effort decide. The value "None", spelled with a capital,
  // is accepted as switching reasoning off.
  effort.erase("reasoning");
  effort["reasoning_effort"] = "None";
  EXPECT_TRUE(ends_with(run(effort), "<|START_THINKING|><|END_THINKING|>"));
  // Any other effort, such as "high", keeps the default: an open thinking block.
  effort["reasoning_effort"] = "high";
  EXPECT_TRUE(ends_with(run(effort), "<|START_THINKING|>"));
}

}  // namespace
}  // namespace tessil
