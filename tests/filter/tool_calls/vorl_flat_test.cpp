// vorl-tagged tool calls with flat parameters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "filter/tool_calls/xml_text.hpp"
#include "tool_parser_support.hpp"

namespace tessil::filter {
namespace {

using testing::args_delta;
using testing::Feeder;
using testing::id_delta;
using testing::name_delta;
using testing::param_delta;
using testing::vorl_flags;

// Indented params and a line feed between tags check that white space outside the parameter tags
// is not published.
constexpr std::string_view kCall =
    "<vorl:tool_call id=\"0\" name=\"web_search\">\n"
    "  <vorl:tool_param name=\"query\">weather in Paris</vorl:tool_param>\n"
    "  <vorl:tool_param name=\"limit\" string=\"false\">5</vorl:tool_param>\n"
    "</vorl:tool_call>";

TEST(VorlFlat, WholeCallRaw) {
  Feeder f(vorl_flags(false, false));
  f.write(kCall);
  // Arguments are built as JSON in pieces: opening brace with the first key, the opening quote,
  // the body with its closing quote, a separator with the next key, a non-string body as is, and
  // the closing brace.
  const std::vector<ToolCallDelta> expected = {
      id_delta(0, "0"),          name_delta(0, "web_search"),
      args_delta(0, "{\"query\": "), args_delta(0, "\""),
      args_delta(0, "weather in Paris\""), args_delta(0, ", \"limit\": "),
      args_delta(0, "5"),        args_delta(0, "}")};
  EXPECT_EQ(f.deltas, expected);
  // One finished call advances the vorl call index to 1.
  EXPECT_EQ(f.state.tools.vorl.tool_index, 1u);
  EXPECT_EQ(f.pending, "");
}

TEST(VorlFlat, WholeCallProcessed) {
  Feeder f(vorl_flags(false, false, /*processed=*/true));
  f.write(kCall);
  // Same split as raw mode, but each parameter opens with an empty-value update carrying its name,
  // and no braces or separators are published.
  const std::vector<ToolCallDelta> expected = {
      id_delta(0, "0"),           name_delta(0, "web_search"),
      param_delta(0, "query", ""), param_delta(0, "query", "\""),
      param_delta(0, "query", "weather in Paris\""), param_delta(0, "limit", ""),
      param_delta(0, "limit", "5")};
  EXPECT_EQ(f.deltas, expected);
}

TEST(VorlFlat, BodiesStreamPieceByPiece) {
  Feeder f(vorl_flags(false, false));
  f.write("<vorl:tool_call id=\"1\" name=\"s\"><vorl:tool_param name=\"q\">weather in Pa");
  f.write("ris</vorl:tool_pa");
  EXPECT_EQ(f.pending, "</vorl:tool_pa");  // the partial closing tag waits
  f.write("ram></vorl:tool_call>");
  std::vector<std::string> pieces;
  for (const auto& d : f.deltas) pieces.push_back(d.arguments);
  // The two leading empty strings are the id and name fragments, which carry no arguments.
  EXPECT_EQ(pieces, (std::vector<std::string>{"", "", "{\"q\": ", "\"", "weather in Pa", "ris", "\"", "}"}));
}

TEST(VorlFlat, BodyTextHandling) {
  struct Case {
    const char* label;
    bool decode;
    std::string param_attrs;
    std::vector<std::string> body_pieces;
    std::string value;  // JSON text of the parameter value
  };
  const std::vector<Case> cases = {
      {"entities decoded", true, "name=\"q\"", {"a &lt; b"}, R"("a < b")"},
      {"entities kept without decoding", false, "name=\"q\"", {"a &lt; b"}, R"("a &lt; b")"},
      {"amp decoded last", true, "name=\"q\"", {"&amp;lt;"}, R"("&lt;")"},
      {"numeric references stay", true, "name=\"q\"", {"&#60;"}, R"("&#60;")"},
      {"entity split over pieces", true, "name=\"q\"", {"x &am", "p; &q", "uot;"}, R"("x & \"")"},
      {"quote and line feed escaped", false, "name=\"q\"", {"say \"hi\"\nnow\t\x01"}, R"("say \"hi\"\nnow\t\u0001")"},
      {"only lower-case false is not a string", false, "name=\"q\" string=\"False\"", {"5"}, R"("5")"},
      {"non-string body used as is", false, "name=\"q\" string=\"false\"", {"[1, ", "{\"a\": 2}]"}, R"([1, {"a": 2}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Feeder f(vorl_flags(false, c.decode));
    f.write("<vorl:tool_call id=\"0\" name=\"t\"><vorl:tool_param " + c.param_attrs + ">");
    for (const auto& p : c.body_pieces) f.write(p);
    f.write("</vorl:tool_param></vorl:tool_call>");
    EXPECT_EQ(f.arguments(0), "{\"q\": " + c.value + "}");
  }
}

TEST(VorlFlat, AttributesAndCallsWithoutParameters) {
  Feeder f(vorl_flags(false, false));
  // Leading blanks are skipped, the id attribute is entity-decoded ("x&amp;y" gives "x&y"), and a
  // call without parameters publishes "{}".
  f.write("  \n<vorl:tool_call id=\"x&amp;y\" name=\"n\"></vorl:tool_call>\n");
  // No id attribute means no id fragment; the call index still moves on to 1.
  f.write("<vorl:tool_call name=\"m\"><vorl:tool_param name=\"a&amp;b\">v</vorl:tool_param></vorl:tool_call>");
  const std::vector<ToolCallDelta> expected = {id_delta(0, "x&y"), name_delta(0, "n"), args_delta(0, "{}"),
                                               name_delta(1, "m"), args_delta(1, "{\"a&b\": "), args_delta(1, "\""),
                                               args_delta(1, "v\""), args_delta(1, "}")};
  EXPECT_EQ(f.deltas, expected);
  EXPECT_EQ(f.pending, "");
}

TEST(VorlFlat, TextHelpers) {
  using namespace xml_text;
  // Attributes are read as attributes: whole names only, values skipped.
  const struct {
    const char* attributes;
    const char* name;
    std::optional<std::string_view> value;
  } attribute_rows[] = {
      {"call_id=\"1\" id=\"2\"", "id", "2"},
      {"name=\"xtype=\" type=\"json\"", "type", "json"},
      {"name=\"a type=\" string=\"false\"", "string", "false"},
      {"name=\"a id=&quot;x\" id=\"7\"", "id", "7"},
      {"name=\"q\"", "type", std::nullopt},
      {"id='1'", "id", std::nullopt},
      {"id = \"1\"", "id", std::nullopt},
      {"hidden name=\"n\"", "name", "n"},
      {"id=\"\"", "id", ""},
      {"id=\"1", "id", std::nullopt},
      {"id=1", "id", std::nullopt},
  };
  // Matching requires the whole attribute name, double quotes and no blanks around "="; text
  // inside other values is skipped, and an unterminated or unquoted value gives nullopt.
  for (const auto& row : attribute_rows)
    EXPECT_EQ(find_attribute(row.attributes, row.name), row.value) << row.attributes;
  EXPECT_EQ(decode_xml_entities("&lt;&gt;&quot;&apos;&amp;amp;"), "<>\"'&amp;");
  // The result is how many trailing bytes to hold back: "&quo" is 4 bytes of a possibly incomplete
  // entity; with the flag set, the same text holds nothing back.
  EXPECT_EQ(split_entity_tail("a &quo", false), 4u);
  EXPECT_EQ(split_entity_tail("a &quo", true), 0u);
  // "&x" cannot begin any of the decoded entity names, and "&amp;" is already complete, so neither
  // is held; a lone "&" holds 1 byte.
  EXPECT_EQ(split_entity_tail("a &x", false), 0u);
  EXPECT_EQ(split_entity_tail("a &amp;", false), 0u);
  EXPECT_EQ(split_entity_tail("a &", false), 1u);
  // Gives the offset where a prefix of the tag starts at the text's end ("</vo" at 2); a tag
  // present in full is no partial start.
  EXPECT_EQ(partial_tag_start("ab</vo", "</vorl:tool_param>"), 2u);
  EXPECT_EQ(partial_tag_start("ab</vorl:tool_param>", "</vorl:tool_param>"), std::nullopt);
}

}  // namespace
}  // namespace tessil::filter
