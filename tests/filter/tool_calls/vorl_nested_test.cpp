// vorl-tagged tool calls with nested value tags.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "filter/tool_calls/vorl_nested_parser.hpp"
#include "tool_parser_support.hpp"

namespace tessil::filter {
namespace {

using testing::Feeder;
using testing::id_delta;
using testing::name_delta;
using testing::param_delta;
using testing::vorl_flags;

constexpr std::string_view kCall =
    "<vorl:tool_call id=\"0\" name=\"search\"><vorl:value name=\"query\" type=\"raw\">weather</vorl:value>"
    "<vorl:value name=\"filters\" type=\"dict\"><vorl:value name=\"limit\" type=\"json\">5</vorl:value>"
    "<vorl:value name=\"tags\" type=\"list\"><vorl:value type=\"raw\">a</vorl:value><vorl:value "
    "type=\"raw\">b</vorl:value></vorl:value></vorl:value></vorl:tool_call>";

// The whole call goes in one write in raw mode: an id delta, then a name delta, then argument
// pieces. A string leaf's key piece ends with the opening quote and its text piece ends with the
// closing quote, so "weather" arrives as the piece weather". A json leaf sends its key piece and
// its value piece separately.
TEST(VorlNested, WholeCallRaw) {
  Feeder f(vorl_flags(true, false));
  f.write(kCall);
  ASSERT_GE(f.deltas.size(), 2u);
  EXPECT_EQ(f.deltas[0], id_delta(0, "0"));
  EXPECT_EQ(f.deltas[1], name_delta(0, "search"));
  std::vector<std::string> pieces;
  // From index 2 on, the deltas carry only argument text; joining them gives f.arguments(0).
  for (std::size_t i = 2; i < f.deltas.size(); ++i) pieces.push_back(f.deltas[i].arguments);
  const std::vector<std::string> expected = {"{\"query\": \"", "weather\"", ", \"filters\": {", "\"limit\": ", "5",
                                             ", \"tags\": [", "\"", "a\"", ", \"", "b\"", "]", "}", "}"};
  EXPECT_EQ(pieces, expected);
  // ordered_json keeps the source key order, so the dump must match the order in kCall.
  EXPECT_EQ(nlohmann::ordered_json::parse(f.arguments(0)).dump(),
            R"({"query":"weather","filters":{"limit":5,"tags":["a","b"]}})");
  // Once the call closes, tool_index has moved on to 1, which is the index a next call would get.
  EXPECT_EQ(f.state.tools.nested.tool_index, 1u);
}

TEST(VorlNested, WholeCallProcessed) {
  // In processed mode each top-level value becomes parameter deltas under its own name. An empty
  // delta names the parameter first, then its value pieces follow. Nested values go into their
  // top-level parameter, here filters.
  Feeder f(vorl_flags(true, false, /*processed=*/true));
  f.write(kCall);
  const std::vector<ToolCallDelta> head = {id_delta(0, "0"),
                                           name_delta(0, "search"),
                                           param_delta(0, "query", ""),
                                           param_delta(0, "query", "\""),
                                           param_delta(0, "query", "weather\""),
                                           param_delta(0, "filters", ""),
                                           param_delta(0, "filters", "{"),
                                           param_delta(0, "filters", "\"limit\": "),
                                           param_delta(0, "filters", "5")};
  ASSERT_GE(f.deltas.size(), head.size());
  // Only the head is compared piece by piece; for the rest, the test checks only that the last
  // piece closes the filters object.
  EXPECT_EQ(std::vector<ToolCallDelta>(f.deltas.begin(), f.deltas.begin() + head.size()), head);
  EXPECT_EQ(f.deltas.back(), param_delta(0, "filters", "}"));
  const auto params = f.params(0);
  ASSERT_EQ(params.size(), 2u);
  // params[1] is filters; its joined pieces must parse to the nested object. Plain json is
  // compared without regard to key order.
  EXPECT_EQ(nlohmann::json::parse(params[1].value_delta),
            nlohmann::json::parse(R"({"limit": 5, "tags": ["a", "b"]})"));
  EXPECT_EQ(f.arguments(0), "");  // no braces of the call's own object
}

TEST(VorlNested, Cases) {
  struct Case {
    const char* label;
    std::vector<std::string> pieces;
    std::string arguments;
  };
  // Each case writes its pieces in order and checks the joined arguments. Only the exact type json
  // leaves a leaf unquoted, and an empty json leaf becomes null. A close tag may be cut across
  // pieces. A name attribute that contains type= is still only a name. Layout white space between
  // tags adds nothing.
  const std::vector<Case> cases = {
      {"no value", {"<vorl:tool_call id=\"0\" name=\"n\"></vorl:tool_call>"}, "{}"},
      {"empty json leaf is null",
       {"<vorl:tool_call name=\"n\"><vorl:value name=\"x\" type=\"json\"></vorl:value></vorl:tool_call>"},
       "{\"x\": null}"},
      {"json leaf over pieces is not null",
       {"<vorl:tool_call name=\"n\"><vorl:value name=\"x\" type=\"json\">1", "2</vorl:value></vorl:tool_call>"},
       "{\"x\": 12}"},
      {"string leaf escaped, angle bracket is body text",
       {"<vorl:tool_call name=\"n\"><vorl:value name=\"s\" type=\"raw\">a < \"b\"\\\n",
        "c</vorl:val", "ue></vorl:tool_call>"},
       "{\"s\": \"a < \\\"b\\\"\\\\\\nc\"}"},
      {"str, missing and upper-case JSON types are strings",
       {"<vorl:tool_call name=\"n\"><vorl:value name=\"a\" type=\"str\">1</vorl:value>",
        "<vorl:value name=\"b\" x=\"\">2</vorl:value><vorl:value name=\"c\" type=\"JSON\">3</vorl:value>",
        "</vorl:tool_call>"},
       R"({"a": "1", "b": "2", "c": "3"})"},
      {"names ending in type= or holding type are names, not types",
       {"<vorl:tool_call name=\"n\"><vorl:value name=\"xtype=\" type=\"json\">1</vorl:value>",
        "<vorl:value name=\"a type=&quot;json\" type=\"raw\">2</vorl:value></vorl:tool_call>"},
       R"({"xtype=": 1, "a type=\"json": "2"})"},
      {"bare value tag is not an opening; its close ends the array",
       {"<vorl:tool_call name=\"n\"><vorl:value name=\"l\" type=\"list\"><vorl:value>x</vorl:value>",
        "</vorl:tool_call>"},
       "{\"l\": []}"},
      {"white space and layout between tags",
       {"\n  <vorl:tool_call id=\"1\" name=\"n\">\n    <vorl:value name=\"o\" type=\"dict\">\n      ",
        "<vorl:value name=\"e\" type=\"list\">\n      </vorl:value>\n    </vorl:value>\n  </vorl:tool_call>\n"},
       R"({"o": {"e": []}})"},
  };
  // Each case gets a fresh Feeder, so no parser state carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Feeder f(vorl_flags(true, false));
    f.write_all(c.pieces);
    EXPECT_EQ(f.arguments(0), c.arguments);
  }
}

// Leaf text that ends in a prefix of the close tag is held in pending, because it could be either
// body text or the start of the close. Once ue> completes the tag, only abc and the closing quote
// come out. The call's brace stays open because the tool_call close has not been written yet.
TEST(VorlNested, PartialLeafCloseWaits) {
  Feeder f(vorl_flags(true, false));
  f.write("<vorl:tool_call name=\"n\"><vorl:value name=\"s\" type=\"raw\">abc</vorl:val");
  EXPECT_EQ(f.pending, "</vorl:val");
  f.write("ue>");
  EXPECT_EQ(f.arguments(0), "{\"s\": \"abc\"");
}

// find_leaf_close reports Complete when a full close tag is present, with start at its offset (2,
// after ab). It reports Partial when the text ends inside what could still become that tag, white
// space included, so the caller holds from start. It reports None when < is followed by something
// that cannot be the tag.
TEST(VorlNested, LeafCloseDetection) {
  struct Case {
    std::string text;
    LeafClose::Kind kind;
    std::size_t start;
  };
  const std::vector<Case> cases = {
      {"ab</vorl:value>", LeafClose::Kind::Complete, 2},
      {"ab</ vorl:value\n>", LeafClose::Kind::Complete, 2},
      {"ab<", LeafClose::Kind::Partial, 2},
      {"ab</", LeafClose::Kind::Partial, 2},
      {"ab</ \tvorl:va", LeafClose::Kind::Partial, 2},
      {"ab</vorl:value  ", LeafClose::Kind::Partial, 2},
      {"ab</\xC2\xA0vorl:val", LeafClose::Kind::Partial, 2},  // any white space the full tag allows
      {"ab</vorl:values", LeafClose::Kind::None, 0},
      {"a < b", LeafClose::Kind::None, 0},
      {"a<b", LeafClose::Kind::None, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const LeafClose lc = find_leaf_close(c.text);
    EXPECT_EQ(lc.kind, c.kind);
    // start is only checked for Complete and Partial; None gives no position.
    if (c.kind != LeafClose::Kind::None) {
      EXPECT_EQ(lc.start, c.start);
    }
  }
}

// With decoding on, an entity cut across writes (&l, then t;) still decodes to < once complete.
TEST(VorlNested, EntityDecodingInLeavesWhenAsked) {
  Feeder f(vorl_flags(true, /*decode=*/true));
  f.write("<vorl:tool_call name=\"n\"><vorl:value name=\"s\" type=\"raw\">a &l");
  f.write("t; b</vorl:value></vorl:tool_call>");
  EXPECT_EQ(f.arguments(0), "{\"s\": \"a < b\"}");
}

}  // namespace
}  // namespace tessil::filter
