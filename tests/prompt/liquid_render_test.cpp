// Whole prompts of the built-in Liquid templates, and the drivers' choices
// (context precedence, template choice, the QRN5 refusal).
//
// Expected prompts live in tests/prompt/data/*.txt. When a prompt differs
// the test writes what it got next to the fixture as <name>.actual, so that a
// deliberate change can be reviewed with diff and copied over.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tessil/render.hpp"

namespace tessil {
namespace {

std::string fixture_path(const std::string& name) { return std::string(TESSIL_TEST_DATA) + "/" + name; }

void expect_matches_fixture(const Result<std::string, TessilError>& rendered, const std::string& name) {
  ASSERT_TRUE(rendered.ok()) << rendered.error().display();
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  if (!in || expected.str() != *rendered) {
    std::ofstream(fixture_path(name + ".actual"), std::ios::binary) << *rendered;
    FAIL() << "prompt differs from " << name << " (see " << name << ".actual)";
  }
}

RenderQrn3Options qrn3(const char* json) { return read_render_qrn3_options(Json::parse(json)).value(); }
RenderQrn4Options qrn4(const char* json) { return read_render_qrn4_options(Json::parse(json)).value(); }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

constexpr const char* kTools = R"([
  {"name": "web_search", "description": "Search the \"web\".", "parameters": {"type": "object", "properties": {"query": {"type": "string"}}, "required": ["query"]}},
  {"name": "calc", "description": "Evaluate", "parameters": {}}])";

// A conversation with every kind of turn: a system turn, a user question,
// a planned tool call, results (one call without any), a cited answer.
constexpr const char* kConversation = R"([
  {"role": "system", "content": [{"type": "text", "text": "Be brief."}]},
  {"role": "user", "content": [{"type": "text", "text": "Weather in Zürich?"}, {"type": "text", "text": "And Bern?"}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "I will search."}], "tool_calls": [
    {"id": "c-1", "name": "web_search", "parameters": "{\"query\":\"Zürich weather\"}"},
    {"id": "c-2", "name": "calc", "parameters": "{\"x\": [1, 2.5]}"}]},
  {"role": "tool", "tool_call_id": "c-1", "content": [{"type": "document", "document": {"id": "w1", "text": "Sunny, 21°C"}}, {"type": "text", "text": "Bern: rain"}]},
  {"role": "tool", "tool_call_id": "c-2"},
  {"role": "chatbot", "content": [{"type": "thinking", "thinking": "Both found."}, {"type": "text", "text": "Zürich is sunny."}],
   "citations": [{"start_index": 10, "end_index": 15, "text": "sunny", "is_thinking": false, "sources": [{"tool_call_index": 1, "tool_result_indices": [0]}]}]},
  {"role": "user", "content": [{"type": "text", "text": "Thanks"}, {"type": "image", "image": {"template_placeholder": "<image>"}}, {"type": "text", "text": "Bye"}]}
])";

std::string with(const char* options_without_braces, const char* messages = kConversation,
                 const char* tools = "[]") {
  return std::string("{\"messages\": ") + messages + ", \"available_tools\": " + tools +
         (*options_without_braces ? ", " : "") + options_without_braces + "}";
}

TEST(LiquidQrn3, DefaultsWithOneUserTurn) {
  // Contextual safety (mode absent), no tools section, default preamble,
  // no developer preamble; ends with the opened chatbot turn.
  expect_matches_fixture(
      render_qrn3(qrn3(R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hello"}]}]})")),
      "qrn3_defaults.txt");
}

TEST(LiquidQrn3, ToolsDocumentsReasoningAndDeveloperPreamble) {
  // Documents turn right after the first non-system turn; results without
  // items leave an empty line; citations re-inserted; reasoning notes dropped;
  // developer preamble with JSON mode and schema.
  const std::string request = with(
      R"("documents": [{"id": "d0", "title": "Doc <|END_OF_TURN_TOKEN|>"}], "safety_mode": "strict",
         "reasoning_type": "enabled", "dev_instruction": "Answer in German.", "json_mode": true,
         "json_schema": "{\"type\": \"object\"}", "response_prefix": "Sure",
         "escaped_special_tokens": {"<|END_OF_TURN_TOKEN|>": "<END>"})",
      kConversation, kTools);
  expect_matches_fixture(render_qrn3(qrn3(request.c_str())), "qrn3_full.txt");
}

TEST(LiquidQrn3, SkipThinkingWithoutCitations) {
  // Reasoning disabled: the tool-use block without plan and reflection steps,
  // no thinking in turns; citation quality off: no grounding section.
  const std::string request =
      with(R"("citation_quality": "off", "reasoning_type": "disabled", "safety_mode": "none",
              "documents": [{"a": 1}, {"b": [true, null]}])",
           kConversation, kTools);
  expect_matches_fixture(render_qrn3(qrn3(request.c_str())), "qrn3_skip_thinking_no_citations.txt");
}

TEST(LiquidQrn3, SectionChoices) {
  const char* user = R"([{"role": "user", "content": [{"type": "text", "text": "Hi"}]}])";
  const auto render = [&](const char* options, const char* tools = "[]") {
    return render_qrn3(qrn3(with(options, user, tools).c_str())).value();
  };
  EXPECT_FALSE(contains(render(R"("safety_mode": "none")"), "safety mode"));
  EXPECT_TRUE(contains(render(R"("safety_mode": "strict")"), "You are in strict safety mode."));
  EXPECT_TRUE(contains(render(R"("safety_mode": "contextual")"), "You are in contextual safety mode."));
  EXPECT_EQ(render(R"("skip_preamble": true)"),
            "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|USER_TOKEN|>Hi<|END_OF_TURN_TOKEN|>"
            "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>");
  EXPECT_EQ(render(R"("skip_preamble": true, "dev_instruction": "")"),
            "<BOS_TOKEN><|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|><|END_OF_TURN_TOKEN|>"
            "<|START_OF_TURN_TOKEN|><|USER_TOKEN|>Hi<|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>");
  // An empty developer instruction alone opens no developer section.
  EXPECT_FALSE(contains(render(R"("dev_instruction": "")"), "# Developer Preamble"));
  const std::string json_only = render(R"("json_mode": true)");
  EXPECT_TRUE(contains(json_only, "take precedence over the default preamble above, but never over the safety rules.\n"
                                  "When generating JSON objects, do not generate block markers."));
  EXPECT_TRUE(contains(json_only, "Return only the JSON and nothing else.<|END_OF_TURN_TOKEN|>"));
  const std::string with_grounding = render("", kTools);
  EXPECT_TRUE(contains(with_grounding, "## Grounding"));
  EXPECT_TRUE(contains(with_grounding, "    This step may be skipped"));
  EXPECT_FALSE(contains(render(R"("citation_quality": "off")", kTools), "## Grounding"));
}

TEST(LiquidQrn4, DefaultsWithoutToolsStillListTools) {
  expect_matches_fixture(
      render_qrn4(qrn4(R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hello"}]}]})")),
      "qrn4_defaults.txt");
}

TEST(LiquidQrn4, EveryTurnKindWithGroundingAndJsonSchema) {
  // Platform chunk, grounding, tools with the document tool first, JSON mode
  // with schema, developer turn; text runs share one text span; empty results
  // object without an empty line.
  const std::string request = with(
      R"("documents": [{"id": "d0", "text": "Doc"}], "platform_instruction": "Platform rules.",
         "dev_instruction": "Dev rules.", "json_mode": true, "json_schema": "{\"type\": \"object\"}",
         "response_prefix": "{")",
      kConversation, kTools);
  expect_matches_fixture(render_qrn4(qrn4(request.c_str())), "qrn4_full.txt");
}

TEST(LiquidQrn4, SectionChoices) {
  const char* user = R"([{"role": "user", "content": [{"type": "text", "text": "Hi"}]}])";
  const auto render = [&](const char* options, const char* tools = "[]") {
    return render_qrn4(qrn4(with(options, user, tools).c_str())).value();
  };
  EXPECT_TRUE(contains(render("", kTools), "Note that both your responses and reflections can be grounded."));
  // Null grounding counts as disabled; so does grounding without tools or documents.
  EXPECT_FALSE(contains(render(R"("grounding": null)", kTools), "can be grounded"));
  EXPECT_FALSE(contains(render(R"("grounding": "disabled")", kTools), "can be grounded"));
  EXPECT_FALSE(contains(render(""), "can be grounded"));
  EXPECT_FALSE(contains(render(R"("json_mode": true, "json_schema": "")"), "adhere"));
  EXPECT_FALSE(contains(render(R"("dev_instruction": "", "platform_instruction": "")"), "<|START_TEXT|><|END_TEXT|>"));
  // With only system turns the documents turn is still written, after them.
  const std::string system_only = render_qrn4(qrn4(R"({"documents": [{"id": "d"}],
      "messages": [{"role": "system", "content": [{"type": "text", "text": "S"}]}]})")).value();
  const auto system_turn = system_only.find("<|START_TEXT|>S<|END_TEXT|>");
  const auto documents_turn = system_only.find("<|START_THINKING|>I will look through the document");
  ASSERT_NE(system_turn, std::string::npos);
  EXPECT_LT(system_turn, documents_turn);
  EXPECT_TRUE(system_only.ends_with(
      "<|END_TOOL_RESULT|><|END_OF_TURN_TOKEN|><|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>"));
}

TEST(Drivers, OptionsWinOverCallerFieldsAndCallerFieldsAreVisible) {
  RenderQrn4Options o;
  o.template_ = "{{ json_mode }}|{{ extra }}|{{ grounding }}|{{ response_prefix }}|{{ developer_instruction }}";
  o.additional_template_fields = Json::parse(R"({"json_mode": true, "extra": "x", "grounding": "caller"})");
  EXPECT_EQ(render_qrn4(o).value(), "false|x|ENABLED||");
  o.grounding.reset();
  EXPECT_EQ(render_qrn4(o).value(), "false|x|||");

  RenderQrn3Options o3;
  o3.template_ = "{{ citation_mode }}|{{ safety_mode }}|{{ preamble }}|{{ skip_thinking }}|{{ reasoning_options.enabled }}";
  EXPECT_EQ(render_qrn3(o3).value(), "ON|||false|");
  o3.reasoning_type = ReasoningType::Enabled;
  EXPECT_EQ(render_qrn3(o3).value(), "ON|||false|true");
}

TEST(Drivers, LiquidPathIgnoresJinjaChoices) {
  RenderQrn3Options o;
  o.template_ = "liquid";
  o.template_id = "no-such-id";
  o.template_jinja = "{{ jinja }}";
  EXPECT_EQ(render_qrn3(o).value(), "liquid");
}

TEST(Drivers, EngineAndNumberFailures) {
  RenderQrn4Options o;
  o.template_ = "{% if %}";
  auto broken = render_qrn4(o);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, ErrorKind::Liquid);
  EXPECT_EQ(broken.error().display().rfind("Template parsing error: ", 0), 0u);

  o.template_ = "{{ big }}";
  o.additional_template_fields = Json::parse(R"({"big": 18446744073709551615})");
  auto big = render_qrn4(o);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, ErrorKind::Liquid);
}

TEST(Drivers, Qrn5RefusesACustomLiquidTemplate) {
  RenderQrn4Options o;
  o.template_ = "custom {{ messages }}";
  auto refused = render_qrn5(o);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "Template validation error: QRN5 does not support liquid templates; use template_jinja or "
            "template_id instead");
  // A qrn3 or qrn4 id is no qrn5 template.
  o.template_id = "qrn4-v1";
  EXPECT_EQ(render_qrn5(o).error().display(), "Template validation error: unknown template id: qrn4-v1");
  // With a Jinja text the custom Liquid text is never used.
  o.template_id.reset();
  o.template_jinja = "jinja";
  auto jinja = render_qrn5(o);
  ASSERT_TRUE(jinja.ok()) << jinja.error().display();
  EXPECT_EQ(*jinja, "jinja");
}

TEST(Drivers, BuiltinTemplatesAreTheDefaults) {
  EXPECT_EQ(RenderQrn3Options{}.template_, builtin_qrn3_liquid_template());
  EXPECT_EQ(builtin_qrn4_liquid_template().substr(0, 14), "{%- comment -%");
  EXPECT_NE(builtin_qrn3_liquid_template(), builtin_qrn4_liquid_template());
}

}  // namespace
}  // namespace tessil
