// The drivers' Jinja branch: the variables it adds, the template it picks,
// and how its failures surface.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessil/render.hpp"
#include "tessil/value_tree.hpp"
#include "prompt/jinja_capture.hpp"
#include "prompt/formats/formats.hpp"

namespace tessil {
namespace {

// A USER message holding a single text item.
Message user(const std::string& text) {
  Message m;
  m.role = Role::User;
  Content item;
  item.type = ContentType::Text;
  item.text = text;
  m.content.push_back(item);
  return m;
}

// Renders through `render`, watched by a capture, and returns the context
// that reached the engine.
template <class F>
Json captured_context(F&& render) {
  prompt::JinjaJobCapture capture;
  auto prompt = render(capture);
  EXPECT_TRUE(prompt.ok()) << prompt.error().display();
  if (capture.jobs().size() != 1) {
    ADD_FAILURE() << "expected one Jinja render, got " << capture.jobs().size();
    return Json::object();
  }
  return capture.jobs()[0].context;
}

// Caller fields that name a format variable (bos_token, tools, add_generation_prompt,
// regen_tool_call_ids) are overwritten by the format's values, while custom, which the format does
// not set, passes through.
TEST(JinjaPath, Qrn4AddsTheJinjaVariablesOverCallerFields) {
  RenderQrn4Options o;
  o.use_jinja = true;
  o.messages = {user("Hi")};
  o.dev_instruction = "dev";
  o.reasoning_type = ReasoningType::Disabled;
  o.json_schema = "{\"type\": \"object\"}";
  o.available_tools.push_back({"t\"q", "d", Json::object()});
  o.additional_template_fields = {{"bos_token", "<MINE>"},   {"tools", 1},
                                  {"add_generation_prompt", false}, {"custom", "kept"},
                                  {"regen_tool_call_ids", true}};
  const Json c = captured_context([&](prompt::JinjaJobCapture& c) { return c.render_qrn4(o); });
  EXPECT_EQ(c["bos_token"], "<BOS_TOKEN>");
  EXPECT_EQ(c["add_generation_prompt"], true);
  EXPECT_EQ(c["regen_tool_call_ids"], false);
  EXPECT_EQ(c["convert_first_system_msg"], false);
  EXPECT_EQ(c["custom"], "kept");
  // ReasoningType::Disabled gives reasoning false rather than leaving it out, and the schema goes
  // into response_format as its text.
  EXPECT_EQ(c["reasoning"], false);
  EXPECT_EQ(c["response_format"], Json::parse(R"({"type": "json_object", "schema": "{\"type\": \"object\"}"})"));
  EXPECT_EQ(c["developer_preamble"], "dev");
  EXPECT_EQ(c["enable_citations"], true);
  // Tools reach the templates converted, under both names; render_qrn4
  // escapes names for templates that put them between quotes.
  EXPECT_EQ(c["tools"], c["available_tools"]);
  EXPECT_EQ(c["tools"][0]["function"]["name"], "t\\\"q");
  // json_tool_results is a qrn5 variable, and qrn4 adds no such key.
  EXPECT_FALSE(c.contains("json_tool_results"));
}

// Both names of the tool list reach a template that uses them, whichever of
// the two it names, with or without the other.
TEST(JinjaPath, CallerTemplatesSeeTheToolsUnderBothNames) {
  RenderQrn4Options o;
  o.messages = {user("Hi")};
  o.available_tools.push_back({"t", "d", Json::object()});
  // tojson writes the converted tool with ", " and ": " separators, in the order type, function,
  // then name, description, parameters.
  const std::string tools =
      R"([{"type": "function", "function": {"name": "t", "description": "d", "parameters": {}}}])";
  const struct {
    const char* source;
    std::string expected;
  } rows[] = {
      {"{{ available_tools | tojson }}|{{ tools | tojson }}", tools + "|" + tools},
      {"{{ available_tools | tojson }}", tools},
      {"{{ tools | tojson }}", tools},
      {"{{ tools | length }}{% for t in available_tools %}{{ t.function.name }}{% endfor %}", "1t"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    o.template_jinja = row.source;
    // qrn5 renders template_jinja here with use_jinja false and qrn4 with it true, and both
    // outputs must match the row.
    o.use_jinja = false;
    auto qrn5 = render_qrn5(o);
    ASSERT_TRUE(qrn5.ok()) << qrn5.error().display();
    EXPECT_EQ(*qrn5, row.expected);
    o.use_jinja = true;
    auto qrn4 = render_qrn4(o);
    ASSERT_TRUE(qrn4.ok()) << qrn4.error().display();
    EXPECT_EQ(*qrn4, row.expected);
  }
}

// With reasoning_type, json_mode and json_schema unset, reasoning and response_format are dropped.
// developer_preamble is still present, as null, and Grounding::Disabled gives enable_citations
// false.
TEST(JinjaPath, OptionalVariablesAreLeftOutWhenTheirOptionIs) {
  RenderQrn4Options o;
  o.use_jinja = true;
  o.messages = {user("Hi")};
  o.grounding = Grounding::Disabled;
  const Json c = captured_context([&](prompt::JinjaJobCapture& c) { return c.render_qrn4(o); });
  EXPECT_FALSE(c.contains("reasoning"));
  EXPECT_FALSE(c.contains("response_format"));
  EXPECT_EQ(c["developer_preamble"], nullptr);
  EXPECT_EQ(c["enable_citations"], false);

  o.json_mode = true;
  o.reasoning_type = ReasoningType::Enabled;
  const Json j = captured_context([&](prompt::JinjaJobCapture& c) { return c.render_qrn4(o); });
  // json_mode alone gives a response_format with no schema key.
  EXPECT_EQ(j["response_format"], Json::parse(R"({"type": "json_object"})"));
  EXPECT_EQ(j["reasoning"], true);
}

// qrn3 sets developer_preamble and enable_citations like qrn4, but CitationQuality::Off removes
// enable_citations instead of setting it false.
TEST(JinjaPath, Qrn3CitationVariables) {
  RenderQrn3Options o;
  o.use_jinja = true;
  o.messages = {user("Hi")};
  o.dev_instruction = "pre";
  const Json on = captured_context([&](prompt::JinjaJobCapture& c) { return c.render_qrn3(o); });
  EXPECT_EQ(on["developer_preamble"], "pre");
  EXPECT_EQ(on["enable_citations"], true);
  o.citation_quality.reset();  // absent counts as on
  EXPECT_EQ(captured_context([&](prompt::JinjaJobCapture& c) { return c.render_qrn3(o); })["enable_citations"], true);
  o.citation_quality = CitationQuality::Off;
  EXPECT_FALSE(captured_context([&](prompt::JinjaJobCapture& c) { return c.render_qrn3(o); }).contains("enable_citations"));
}

// qrn5 applies no escaping to tool names or descriptions. A caller's json_tool_results replaces
// its false default, unlike the qrn4 variables overwritten in the first test.
TEST(JinjaPath, Qrn5LeavesToolStringsRawAndDefaultsJsonToolResultsToFalse) {
  RenderQrn4Options o;
  o.messages = {user("Hi")};
  o.available_tools.push_back({"t\"q", "d\"e", Json::object()});
  Json c = captured_context([&](prompt::JinjaJobCapture& c) { return c.render_qrn5(o); });
  EXPECT_EQ(c["json_tool_results"], false);
  EXPECT_EQ(c["tools"][0]["function"]["name"], "t\"q");
  EXPECT_EQ(c["tools"][0]["function"]["description"], "d\"e");

  o.additional_template_fields = {{"json_tool_results", true}};
  c = captured_context([&](prompt::JinjaJobCapture& c) { return c.render_qrn5(o); });
  EXPECT_EQ(c["json_tool_results"], true);
}

TEST(JinjaPath, TemplateChoice) {
  using prompt::builtin_jinja_template;
  using prompt::Format;
  RenderQrn3Options q3;
  q3.messages = {user("Hi")};
  q3.use_jinja = true;
  RenderQrn4Options q4;
  q4.messages = {user("Hi")};
  q4.use_jinja = true;

  // Returns the source of the single render, or "<failed>" when the render failed or the job count
  // is off, so any mismatch shows up in the comparison.
  const auto source_of = [](auto&& render) {
    prompt::JinjaJobCapture capture;
    auto prompt = render(capture);
    return prompt.ok() && capture.jobs().size() == 1 ? capture.jobs()[0].source : std::string("<failed>");
  };

  // Defaults per operation.
  EXPECT_EQ(source_of([&](prompt::JinjaJobCapture& c) { return c.render_qrn3(q3); }),
            *builtin_jinja_template(Format::Qrn3, "qrn3-v1"));
  EXPECT_EQ(source_of([&](prompt::JinjaJobCapture& c) { return c.render_qrn4(q4); }),
            *builtin_jinja_template(Format::Qrn4, "qrn4-v1"));
  EXPECT_EQ(source_of([&](prompt::JinjaJobCapture& c) { return c.render_qrn5(q4); }),
            *builtin_jinja_template(Format::Qrn5, "qrn5"));

  // Both spellings of the hf template name one text.
  EXPECT_EQ(builtin_jinja_template(Format::Qrn4, "qrn4-hf"),
            builtin_jinja_template(Format::Qrn4, "qrn4_hf"));

  // A caller's text, and the id winning over it.
  q4.template_jinja = "{{ bos_token }}{{ messages[0].content[0].text }}";
  auto custom = render_qrn4(q4);
  ASSERT_TRUE(custom.ok()) << custom.error().display();
  EXPECT_EQ(*custom, "<BOS_TOKEN>Hi");
  // Setting template_id switches to that builtin text even though template_jinja is still set.
  q4.template_id = "qrn4-v2";
  EXPECT_EQ(source_of([&](prompt::JinjaJobCapture& c) { return c.render_qrn4(q4); }),
            *builtin_jinja_template(Format::Qrn4, "qrn4-v2"));

  // Ids of another operation, and ids in the wrong case, are unknown.
  struct Refused {
    std::string id;
    int operation;  // 3, 4 or 5
  };
  // The lookup is per operation and case-sensitive, and an empty id is refused rather than read as
  // absent.
  for (const Refused& r : {Refused{"qrn4-v1", 3}, Refused{"qrn5", 4}, Refused{"qrn3-v2", 5},
                           Refused{"qrn4-v2", 5}, Refused{"QRN5", 5}, Refused{"", 4}}) {
    SCOPED_TRACE(r.id + " for qrn" + std::to_string(r.operation));
    // Placeholder, overwritten by the render below.
    Result<std::string, TessilError> out = std::string();
    if (r.operation == 3) {
      RenderQrn3Options o = q3;
      o.template_id = r.id;
      out = render_qrn3(o);
    } else {
      RenderQrn4Options o = q4;
      o.template_id = r.id;
      out = r.operation == 4 ? render_qrn4(o) : render_qrn5(o);
    }
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, ErrorKind::Validation);
    EXPECT_EQ(out.error().message, "unknown template id: " + r.id);
  }

  // Without use_jinja the Jinja choices are not looked at.
  q3.use_jinja = false;
  q3.template_id = "not an id";
  q3.template_ = "liquid {{ messages[0].role }}";
  auto liquid = render_qrn3(q3);
  ASSERT_TRUE(liquid.ok()) << liquid.error().display();
  EXPECT_EQ(*liquid, "liquid USER");
}

TEST(JinjaPath, CallerLimitsBoundTheRenderOnEveryRoute) {
  // A template that holds 2 MB: fine by default, over a 1 MiB budget.
  const std::string big = "{{ ('x' * 2000000) | length }}";
  RenderQrn3Options q3;
  q3.messages = {user("Hi")};
  q3.use_jinja = true;
  q3.template_jinja = big;
  RenderQrn4Options q4;
  q4.messages = {user("Hi")};
  q4.use_jinja = true;
  q4.template_jinja = big;
  ASSERT_TRUE(render_qrn3(q3).ok());
  ASSERT_TRUE(render_qrn4(q4).ok());
  // 1 << 20 is 1,048,576 bytes, below the 2,000,000-byte string the template builds.
  q3.jinja_limits.max_memory_bytes = std::size_t{1} << 20;
  q4.jinja_limits.max_memory_bytes = std::size_t{1} << 20;
  // render_qrn5 runs with q4's options, so all three routes share the lowered budget and must
  // report the same Jinja error.
  for (const auto& out : {render_qrn3(q3), render_qrn4(q4), render_qrn5(q4)}) {
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, ErrorKind::Jinja);
    EXPECT_NE(out.error().display().find("template exceeded its memory limit"), std::string::npos)
        << out.error().display();
  }
}

TEST(JinjaPath, FailuresKeepTheirKind) {
  RenderQrn4Options o;
  o.messages = {user("Hi")};
  o.use_jinja = true;

  // A parse failure keeps the Jinja kind and the "Template parsing error: " display prefix.
  o.template_jinja = "{% if %}";
  auto syntax = render_qrn4(o);
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().kind, ErrorKind::Jinja);
  EXPECT_EQ(syntax.error().display().rfind("Template parsing error: ", 0), 0u);

  // An attribute of an undefined variable and a tojson call with an argument both fail while
  // rendering, also as Jinja errors.
  o.template_jinja = "{{ undefined_thing.attribute }}";
  auto runtime = render_qrn4(o);
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error().kind, ErrorKind::Jinja);

  o.template_jinja = "{{ messages | tojson(2) }}";
  auto arguments = render_qrn4(o);
  ASSERT_FALSE(arguments.ok());
  EXPECT_EQ(arguments.error().kind, ErrorKind::Jinja);

  // Tool-call arguments that are not a mapping cannot be written as vorl
  // parameters: the render fails instead of dropping them.
  Message call;
  call.role = Role::Chatbot;
  call.tool_calls.push_back({"a", "t", "[1, 2]"});
  o.messages.push_back(call);
  // Clearing template_jinja falls back to the builtin template, which then meets the [1, 2]
  // arguments.
  o.template_jinja.clear();
  auto not_a_map = render_qrn5(o);
  ASSERT_FALSE(not_a_map.ok());
  EXPECT_EQ(not_a_map.error().kind, ErrorKind::Jinja);
  o.template_id = "qrn4-v2";  // JSON action lists carry any JSON value
  EXPECT_TRUE(render_qrn4(o).ok());
}

// A caller's template sees each of the format's variables it names, alone or
// with others, and the conversation is converted (and fails) whether or not
// the template reads it.
TEST(JinjaPath, CallerTemplatesGetWhatTheyNameAndConversionErrorsStay) {
  RenderQrn4Options o;
  o.messages = {user("Hi")};
  o.documents = {Json{{"id", "d1"}}};
  o.available_tools.push_back({"t", "d", Json::object()});
  const struct {
    const char* source;
    const char* expected;
  } rows[] = {
      {"{{ documents[0].id }}", "d1"},
      {"{{ tools[0].function.name }}", "t"},
      {"{{ available_tools | length }}{{ messages[0].role }}", "1USER"},
      {"{{ bos_token }}{% if add_generation_prompt %}+{% endif %}{{ documents | length }}", "<BOS_TOKEN>+1"},
      {"{{ custom }}{{ tools | length }}", "1"},
      {"{{ json_tool_results }}|{{ custom is defined }}", "false|false"},
  };
  // custom, which the caller did not supply, renders empty and is not defined, while
  // json_tool_results is present as false.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    o.template_jinja = row.source;
    auto prompt = render_qrn5(o);
    ASSERT_TRUE(prompt.ok()) << prompt.error().display();
    EXPECT_EQ(*prompt, row.expected);
  }
  // The caller's JSON fields, and theirs over the format's default.
  o.additional_template_fields = {{"custom", "c"}, {"json_tool_results", true}};
  // The caller's true replaces json_tool_results' default, and custom is added beside the format's
  // documents.
  o.template_jinja = "{{ json_tool_results }}|{{ custom }}|{{ documents | length }}";
  auto with_fields = render_qrn5(o);
  ASSERT_TRUE(with_fields.ok()) << with_fields.error().display();
  EXPECT_EQ(*with_fields, "true|c|1");

  Message call;
  call.role = Role::Chatbot;
  // The text "{" cannot be parsed as arguments, so the conversion fails.
  call.tool_calls.push_back({"a", "t", "{"});
  o.messages.push_back(call);
  // A template that reads no messages, one that does, and one that cannot parse all report the
  // Json error, so the conversion's failure is reported even over the template's own syntax error.
  for (const char* source : {"plain", "{{ messages | length }}", "{% if %}"}) {
    SCOPED_TRACE(source);
    o.template_jinja = source;
    auto failed = render_qrn5(o);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, ErrorKind::Json) << failed.error().display();
  }
}

// `json` as a host would build it into a value tree; returns the root.
ValueTree::Node tree_of(ValueTree& tree, const Json& json) {
  // Each JSON kind maps to a tree node, and every other kind, null among them, becomes a null
  // node.
  switch (json.type()) {
    case Json::value_t::boolean: return tree.boolean(json.get<bool>());
    case Json::value_t::number_integer: return tree.integer(json.get<std::int64_t>());
    // An unsigned value that fits int64 becomes a plain integer, for example 5. Only values above
    // INT64_MAX, such as 18446744073709551615, stay unsigned.
    case Json::value_t::number_unsigned:
      return json.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX) ? tree.unsigned_integer(json.get<std::uint64_t>())
                                                                              : tree.integer(json.get<std::int64_t>());
    case Json::value_t::number_float: return tree.number(json.get<double>());
    case Json::value_t::string: return tree.borrowed(json.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::vector<ValueTree::Node> items;
      for (const Json& item : json) items.push_back(tree_of(tree, item));
      return tree.list(items);
    }
    case Json::value_t::object: {
      std::vector<ValueTree::Entry> entries;
      // Entries are pushed in the object's iteration order, so the tree keeps the JSON's key
      // order.
      for (auto it = json.begin(); it != json.end(); ++it) entries.push_back({it.key(), tree_of(tree, it.value())});
      return tree.map(entries);
    }
    default: return tree.null();
  }
}

// A config given as a value tree reads and renders as the same config in
// JSON does, on both engines, its errors included (a read error flagged as
// one): the caller's fields bound for Jinja skip JSON there, under the
// format's variables, with the caller's default-false field kept.
TEST(JinjaPath, ValueTreeConfigsRenderAsJsonConfigsDo) {
  const Json user_hi = Json::parse(R"([{"role": "user", "content": [{"type": "text", "text": "Hi"}]}])");
  const Json fields = Json::parse(R"({"custom": {"a": [1, "x", null, 18446744073709551615, 2.5]},
                                      "bos_token": "<MINE>", "json_tool_results": true})");
  const std::string jinja =
      "{{ custom | tojson }}|{{ custom.a[1] }}|{{ bos_token }}|{{ json_tool_results }}|{{ messages | length }}";
  struct Case {
    const char* name;
    Json config;
  };
  // As named, the cases cover a Jinja render with caller fields, a Liquid one, a big unsigned
  // field on the default route, no fields, a read failure, fields that are not a map, and a
  // failure while rendering.
  const Case cases[] = {
      {"jinja fields", {{"messages", user_hi}, {"use_jinja", true}, {"template_jinja", jinja}, {"additional_template_fields", fields}}},
      {"liquid fields", {{"messages", user_hi}, {"template", "{{ bos_token }}{{ custom.a[1] }}"}, {"additional_template_fields", {{"custom", {{"a", {1, "x"}}}}}}}},
      {"liquid refuses a big int", {{"messages", user_hi}, {"additional_template_fields", fields}}},
      {"no fields", {{"messages", user_hi}, {"use_jinja", true}, {"template_jinja", "{{ messages[0].content }}"}}},
      {"read error after the fields", {{"additional_template_fields", fields}, {"use_jinja", true}, {"messages", 3}}},
      {"fields not a map", {{"messages", user_hi}, {"use_jinja", true}, {"additional_template_fields", {1}}}},
      {"render error", {{"messages", user_hi}, {"use_jinja", true}, {"template_jinja", "{{ 1 / 0 }}"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueTree tree;
    const ValueTree::Node root = tree_of(tree, c.config);
    const auto read = read_render_qrn4_options(c.config);
    const auto got = render_qrn4(tree, root);
    // When the JSON config does not read, the tree route must fail the same way with read set,
    // which keeps read errors apart from render errors.
    if (!read.ok()) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().read);
      EXPECT_EQ(got.error().error, read.error());
      continue;
    }
    // Otherwise the read options are rendered, and success, output or error must match the tree
    // route's.
    const auto expected = render_qrn4(*read);
    ASSERT_EQ(got.ok(), expected.ok()) << (got.ok() ? expected.error().display() : got.error().error.display());
    if (got.ok()) {
      EXPECT_EQ(*got, *expected);
    } else {
      EXPECT_FALSE(got.error().read);
      EXPECT_EQ(got.error().error, expected.error());
    }
  }
  // The Jinja case renders once more against literal text: the big unsigned survives in custom,
  // bos_token shows <BOS_TOKEN> over the caller's <MINE>, and json_tool_results keeps the caller's
  // true.
  ValueTree tree;
  const auto jinja_case = render_qrn4(tree, tree_of(tree, cases[0].config));
  ASSERT_TRUE(jinja_case.ok());
  EXPECT_EQ(*jinja_case, R"({"a": [1, "x", null, 18446744073709551615, 2.5]}|x|<BOS_TOKEN>|true|1)");
}

}  // namespace
}  // namespace tessil
