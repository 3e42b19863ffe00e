// The Jinja messages built straight into engine values against the two-step
// route they stand for (template messages, whose tool calls and results are
// JSON text, then converted by parsing that text): the same values as a
// template sees them, kinds and key order included, and the same first
// error, also where only the parser can tell. Then the tools and documents
// against their JSON conversion.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/jinja/jinja.hpp"
#include "prompt/jinja_inputs.hpp"
#include "prompt/backends/jinja_values.hpp"
#include "prompt/conversation/template_messages.hpp"

namespace tessil::prompt {
namespace {

// Helpers that build engine-side content and messages. Each sets only the type and the field that
// type reads.
Content text(std::string t) {
  Content c;
  c.type = ContentType::Text;
  c.text = std::move(t);
  return c;
}
Content image(std::string placeholder) {
  Content c;
  c.type = ContentType::Image;
  c.image = Image{std::move(placeholder)};
  return c;
}
Content document(Json d) {
  Content c;
  c.type = ContentType::Document;
  c.document = std::move(d);
  return c;
}
Content multipart(std::vector<Content> parts) {
  Content c;
  c.type = ContentType::Multipart;
  c.multipart = std::move(parts);
  return c;
}
Message turn(Role role, std::vector<Content> content) {
  Message m;
  m.role = role;
  m.content = std::move(content);
  return m;
}
// A CHATBOT turn with two text items beside its tool calls, so every calls case also covers the
// texts that go with calls.
Message calls(std::vector<ToolCall> tool_calls) {
  Message m = turn(Role::Chatbot, {text("plan"), text("more")});
  m.tool_calls = std::move(tool_calls);
  return m;
}
// A TOOL turn answering the given call id. The id is optional, as the missing_id case shows by
// resetting it.
Message results(std::string id, std::vector<Content> content) {
  Message m = turn(Role::Tool, std::move(content));
  m.tool_call_id = std::move(id);
  return m;
}

// Text of depth nested empty arrays; for example, depth 2 gives "[[]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// The same shape as a value: the empty array is one level and each loop pass wraps one more, so
// depth 3 gives [[[]]], matching nested_arrays(3).
Json nested_json(int depth) {
  Json v = Json::array();
  for (int i = 1; i < depth; ++i) v = Json::array({std::move(v)});
  return v;
}

// One comparison: the messages, whether documents are present for preparation, and the
// special-token table the escaper uses.
struct Case {
  const char* what;
  std::vector<Message> messages;
  bool documents_present = false;
  EscapedSpecialTokens tokens = {};
};

std::vector<Case> cases() {
  std::vector<Case> out;

  Message cited = turn(Role::Chatbot, {text("It is sunny, <T> says so.")});
  // The citation spans offsets 6 to 11 of the text, which is exactly "sunny" after the six
  // characters "It is ".
  cited.citations = {{6, 11, "sunny", {Source{1, {0}, {}}}, false}};
  // A default-built Content item is included to cover an item with no field set.
  Message user_image = turn(Role::User, {text("look <T>"), image("<img>"), Content{}});
  // Results repeat call a and answer an id no call made, so both routes must agree on how repeated
  // and unmatched results come out.
  out.push_back({"conversation",
                 {turn(Role::System, {text("sys <T>")}), user_image,
                  calls({{"a", "we\"ird", R"({"q": "x", "n": [1, 2.5]})"}, {"b", "fetch", "{}"}}),
                  results("a", {text("res <T>"), image("<i>"), document({{"k", "<T>"}})}),
                  results("b", {multipart({text("p"), image("q")})}), results("a", {text("again")}),
                  cited, results("never-called", {})},
                 true});
  // The same conversation with two tokens, where one token's replacement is the other token's
  // text, so both routes must agree on the outcome of chained replacements.
  out.push_back({"conversation, escaped", out.back().messages, true, {{"<T>", "[T]"}, {"T", "<T>"}}});

  // One value of each JSON kind plus awkward numbers: the uint64 maximum, the smallest subnormal
  // double, negative zero, NaN, an infinity and binary data.
  Json numbers = Json::object();
  numbers["int"] = std::int64_t{5};
  numbers["zero"] = std::int64_t{0};
  numbers["negative"] = std::int64_t{-3};
  numbers["unsigned"] = std::uint64_t{18446744073709551615u};
  numbers["float"] = 2.0;
  numbers["tiny"] = 5e-324;
  numbers["minus zero"] = -0.0;
  numbers["nan"] = std::nan("");
  numbers["infinite"] = -std::numeric_limits<double>::infinity();
  numbers["binary"] = Json::binary({1, 2});
  numbers["nested"] = {{"list", {std::int64_t{1}, "two", nullptr, true}}, {"empty", Json::object()}};
  numbers["text"] = "ünï \x01 \x7f ✓";
  // The call text carries numbers at the int and float limits, control-character escapes, empty
  // containers and a repeated key, all of which the text route must read through the parser.
  out.push_back({"values",
                 {calls({{"a", "n",
                          R"({"big": 18446744073709551615, "low": -9223372036854775808, "f": [0.1, 1e300, 5e-324, -0.0, 1e16, 123.0],
                              "s": "\u0000\u001f \" \\ ü", "e": {}, "l": [], "dup": 1, "dup": 2})"}}),
                  results("a", {document(numbers)})}});

  // Appending straight to the object's storage skips the key lookup, so "a" appears twice, which
  // only a built value can hold.
  Json repeated = Json::object();
  repeated.get_ref<Json::object_t&>().emplace_back("a", 1);
  repeated.get_ref<Json::object_t&>().emplace_back("b", 2);
  repeated.get_ref<Json::object_t&>().emplace_back("a", 3);
  out.push_back({"document repeating a key", {results("a", {document(repeated)})}});
  // Escaping turns "<T>" into "T", so two top-level keys become one while the nested key is only
  // renamed.
  out.push_back({"keys merged by escaping",
                 {results("a", {document({{"<T>", 1}, {"T", 2}, {"x", {{"<T>", 3}}}})})},
                 false,
                 {{"<T>", "T"}}});

  // Parameters sit one level deeper in the call's text than on their own.
  for (int depth : {127, 128})
    out.push_back({depth == 127 ? "parameters 127 deep" : "parameters 128 deep",
                   {calls({{"a", "n", nested_arrays(depth)}})}});
  // Counting the call text's extra level, parameters 127 and 128 deep reach 128 and 129 levels,
  // the same pair these documents probe.
  for (int depth : {128, 129})
    out.push_back({depth == 128 ? "document 128 deep" : "document 129 deep",
                   {results("a", {document(nested_json(depth))})}});

  // Text the parser refuses.
  out.push_back({"tool name not UTF-8", {calls({{"a", "n\xff", "{}"}})}});
  out.push_back({"result text not UTF-8", {results("a", {text("x\xc3")})}});
  out.push_back({"placeholder not UTF-8", {results("a", {image("\xed\xa0\x80")})}});
  out.push_back({"document value not UTF-8", {results("a", {document({{"k", "v\xfe"}})})}});
  out.push_back({"document key not UTF-8", {results("a", {document({{"k\xc0\x80", 1}})})}});
  out.push_back({"part not UTF-8", {results("a", {multipart({text("ok"), text("no\x80")})})}});
  // Here the text starts valid, and only the token's replacement makes it invalid.
  out.push_back(
      {"escaping makes text invalid", {results("a", {text("<T>")})}, false, {{"<T>", "\xff"}}});

  // Which failure comes first.
  out.push_back({"merged turn: the earlier result message fails first",
                 {results("a", {text("ok")}), results("b", {text("b\xff")}),
                  results("a", {text("a\xfe")})}});
  // A deep call and a result with bad text sit in opposite orders across these cases, so the order
  // of the checks decides which error both routes report.
  out.push_back({"call before result",
                 {calls({{"c", "n", nested_arrays(128)}}), results("a", {text("x\xff")})}});
  out.push_back({"result before call",
                 {results("a", {text("x\xff")}), calls({{"c", "n\xff", "{}"}})}});
  // Clearing the id makes this result a validation failure placed after a message that fails
  // conversion. Whichever error the text route reports, the values route must report the same one.
  Message missing_id = results("b", {});
  missing_id.tool_call_id.reset();
  out.push_back({"a validation error wins over an earlier conversion error",
                 {results("a", {text("x\xff")}), missing_id}});
  out.push_back({"parameters that do not parse", {calls({{"a", "n", "{\"a\": }"}})}});
  return out;
}

// Prints a value as a template sees it: kinds, key order, exact strings.
constexpr const char* kDumpTemplate = R"({%- macro dump(v) -%}
{%- if v is mapping -%}{ {%- for k, x in v | items %} {{ k | tojson }}:{{ dump(x) }}{% endfor %}}
{%- elif v is string -%}s{{ v | tojson }}
{%- elif v is sequence -%}[{% for x in v %} {{ dump(x) }}{% endfor %}]
{%- elif v is boolean -%}b{{ v }}
{%- elif v is integer -%}i{{ v }}
{%- elif v is float -%}f{{ v }}
{%- elif v is none -%}null
{%- else -%}?{%- endif -%}
{%- endmacro -%}
{{ dump(messages) }}|{{ dump(tools) }}|{{ dump(documents) }})";

// The dump of the lists given as JSON, and of the same lists bound as values.
std::string dump_json(const Json& messages, const Json& tools, const Json& documents) {
  // Parses the dump template on each call and renders it with the three lists as JSON. A render
  // error comes back as text, so failing routes still compare.
  const auto tmpl = jinja::parse(kDumpTemplate);
  EXPECT_TRUE(tmpl.ok());
  Json context = Json::object();
  context["messages"] = messages;
  context["tools"] = tools;
  context["documents"] = documents;
  auto out = jinja::render(**tmpl, context);
  return out ? *out : "error: " + out.error().message;
}
// Renders the same template with an empty JSON context, so every variable comes from the bindings.
std::string dump_bound(const jinja::ContextBuilder& bindings) {
  const auto tmpl = jinja::parse(kDumpTemplate);
  EXPECT_TRUE(tmpl.ok());
  auto out = jinja::render(**tmpl, Json::object(), bindings);
  return out ? *out : "error: " + out.error().message;
}

TEST(JinjaMessages, ValuesGiveWhatTheTextRouteGives) {
  for (const Case& c : cases()) {
    for (const bool raw : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (raw ? " (raw)" : ""));
      const SpecialTokenEscaper escaper(c.tokens);
      // Placeholder, replaced by the text route's result on the next lines.
      Result<Json, TessilError> expected = Json();
      auto prepared = prepare_template_messages(c.messages, c.documents_present, escaper);
      // A preparation failure becomes the expected error, since the text route stops there.
      expected = prepared ? to_jinja_messages(std::move(*prepared), raw)
                          : Result<Json, TessilError>(unexpected(prepared.error()));
      jinja::ContextBuilder bindings;
      const auto actual =
          prepare_jinja_message_values(c.messages, c.documents_present, escaper, raw, bindings);
      ASSERT_EQ(actual.ok(), expected.ok())
          << (actual.ok() ? expected.error().display() : actual.error().display());
      if (!expected.ok()) {
        EXPECT_EQ(actual.error().kind, expected.error().kind);
        EXPECT_EQ(actual.error().message, expected.error().message);
        continue;
      }
      // Tools and documents are bound as empty items here and given as null to the JSON dump, so
      // only the messages can differ.
      bindings.bind("messages", *actual);
      bindings.bind("tools", jinja::ContextBuilder::Item());
      bindings.bind("documents", jinja::ContextBuilder::Item());
      EXPECT_EQ(dump_bound(bindings), dump_json(*expected, nullptr, nullptr));
    }
  }
}

TEST(JinjaMessages, ToolAndDocumentValuesGiveWhatTheJsonGives) {
  std::vector<Tool> tools = {
      {"we\"ird <T>", "Looks \\ up\n", {{"type", "object"}, {"n", {1, 2.5, -3, nullptr, true}}}},
      {"plain", "", Json::object()}};
  const std::vector<Json> documents = {{{"title", "<T> guide"}, {"<T>", {{"deep", {"<T>", 7}}}}},
                                       "just text", nested_json(600)};
  for (const bool raw : {false, true}) {
    for (const EscapedSpecialTokens& tokens : {EscapedSpecialTokens{}, EscapedSpecialTokens{{"<T>", "[T]"}}}) {
      SCOPED_TRACE(std::string(raw ? "raw" : "escaped") + (tokens.empty() ? "" : ", tokens"));
      const SpecialTokenEscaper escaper(tokens);
      // n = 2 leaves out the 600-deep document, while the full list includes it.
      for (std::size_t n : {std::size_t{2}, documents.size()}) {
        const std::vector<Json> some(documents.begin(), documents.begin() + static_cast<std::ptrdiff_t>(n));
        jinja::ContextBuilder bindings;
        bindings.bind("messages", jinja::ContextBuilder::Item());
        bindings.bind("tools", jinja_tool_values(tools, raw, bindings));
        bindings.bind("documents", jinja_document_values(some, escaper, bindings));
        const std::string expected =
            dump_json(nullptr, to_jinja_tools(tools, raw), to_jinja_documents(some, escaper));
        EXPECT_EQ(dump_bound(bindings), expected);
        // The 600 levels of the last document are more than a template may hold.
        EXPECT_EQ(expected.rfind("error: value nesting too deep", 0) == 0, n == documents.size()) << expected;
      }
    }
  }
}

}  // namespace
}  // namespace tessil::prompt
