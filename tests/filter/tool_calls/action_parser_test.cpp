// JSON tool actions: ids, names and raw arguments, whole and streamed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "filter/tool_calls/action_parser.hpp"
#include "tool_parser_support.hpp"

namespace tessil::filter {
namespace {

using testing::args_delta;
using testing::Feeder;
using testing::id_delta;
using testing::json_flags;
using testing::name_delta;
using testing::split_every;

constexpr std::string_view kOneCall = R"([{"tool_call_id": "0", "tool_name": "search", "parameters": {"q": "a"}}])";

// Feeding the whole call at once gives exactly three deltas in the order id, name, arguments.
// After the call's closing brace the index has moved to 1 and the state rests between calls.
TEST(ActionParser, WholeCallYieldsIdNameAndArguments) {
  Feeder f(json_flags());
  f.write(kOneCall);
  const std::vector<ToolCallDelta> expected = {id_delta(0, "0"), name_delta(0, "search"),
                                               args_delta(0, R"({"q": "a"})")};
  EXPECT_EQ(f.deltas, expected);
  EXPECT_EQ(f.state.tools.action.tool_index, 1u);
  EXPECT_EQ(f.state.tools.action.action_state, ActionState::BetweenCalls);
}

// Each split size from 1 to 9 bytes still yields the id and the name as one delta each. The
// arguments may arrive as several fragments, so they are compared joined through f.arguments(0)
// rather than delta by delta.
TEST(ActionParser, AnySplitGivesTheSameFragments) {
  for (std::size_t size = 1; size <= 9; ++size) {
    SCOPED_TRACE(size);
    Feeder f(json_flags());
    f.write_all(split_every(kOneCall, size));
    ASSERT_GE(f.deltas.size(), 3u);
    EXPECT_EQ(f.deltas[0], id_delta(0, "0"));
    EXPECT_EQ(f.deltas[1], name_delta(0, "search"));
    EXPECT_EQ(f.arguments(0), R"({"q": "a"})");
    EXPECT_EQ(f.state.tools.action.tool_index, 1u);
  }
}

// Each case pairs a text with the exact delta list and the final tool index. A call whose
// parameters are {} yields no arguments delta at all, yet still advances the index.
TEST(ActionParser, EndsOfValuesAndCalls) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<ToolCallDelta> expected;
    std::uint64_t tool_index;
  };
  // In the last case the arguments never parse, so they keep streaming through the outer closing
  // brace (note the extra }) and the index stays at 0.
  const std::vector<Case> cases = {
      {"empty parameters end the call at the brace",
       R"({"tool_call_id": "1", "tool_name": "now", "parameters": {}})",
       {id_delta(0, "1"), name_delta(0, "now")}, 1},
      {"escaped quote stays in the id, backslash included",
       R"({"tool_call_id": "a\"b", "tool_name": "x", "parameters": {}})",
       {id_delta(0, R"(a\"b)"), name_delta(0, "x")}, 1},
      {"a brace inside an argument string does not end the arguments",
       R"({"tool_call_id": "0", "tool_name": "x", "parameters": {"s": "}{"}})",
       {id_delta(0, "0"), name_delta(0, "x"), args_delta(0, R"({"s": "}{"})")}, 1},
      {"the short tool_call key is accepted",
       R"({"tool_call": "7", "tool_name": "x", "parameters": {}})", {id_delta(0, "7"), name_delta(0, "x")}, 1},
      {"two calls in one list",
       R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {"k": 1}}, {"tool_call_id": "1", "tool_name": "b", "parameters": {"k": [2]}}])",
       {id_delta(0, "0"), name_delta(0, "a"), args_delta(0, R"({"k": 1})"), id_delta(1, "1"), name_delta(1, "b"),
        args_delta(1, R"({"k": [2]})")},
       2},
      {"empty parameters end the call before the next call's parameters",
       R"([{"tool_call_id": "0", "tool_name": "a", "parameters": {}}, {"tool_call_id": "1", "tool_name": "b", "parameters": {"k": 2}}])",
       {id_delta(0, "0"), name_delta(0, "a"), id_delta(1, "1"), name_delta(1, "b"), args_delta(1, R"({"k": 2})")}, 2},
      {"Unicode white space around the key's colon",
       "{\"tool_call_id\":\u3000\"0\", \"tool_name\":\xC2\xA0\"x\", \"parameters\": {}}",
       {id_delta(0, "0"), name_delta(0, "x")}, 1},
      {"arguments that are not JSON never complete",
       R"({"tool_call_id": "0", "tool_name": "x", "parameters": {"a": tru, "b": 1}})",
       {id_delta(0, "0"), name_delta(0, "x"), args_delta(0, R"({"a": tru, "b": 1}})")}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Feeder f(json_flags());
    f.write(c.text);
    EXPECT_EQ(f.deltas, c.expected);
    EXPECT_EQ(f.state.tools.action.tool_index, c.tool_index);
  }
}

// With ids off, the first delta is the name. The arguments are compared as parsed JSON because
// leading indentation is trimmed from each line, so the raw text differs from the input.
TEST(ActionParser, MultiHopItemsWithoutIds) {
  Feeder f(json_flags(/*with_ids=*/false));
  const std::string text =
      "[\n    {\n        \"tool_name\": \"internet_search\",\n        \"parameters\": {\n"
      "            \"query\": \"weather\"\n        }\n    }\n]";
  f.write_all(split_every(text, 3));
  ASSERT_FALSE(f.deltas.empty());
  EXPECT_EQ(f.deltas[0], name_delta(0, "internet_search"));
  EXPECT_EQ(nlohmann::json::parse(f.arguments(0)), nlohmann::json::parse(R"({"query": "weather"})"));
  EXPECT_EQ(f.state.tools.action.tool_index, 1u);
}

// A piece ending in a backslash inside the id string is not yet resolvable, so the first write
// reports 0 and emits nothing. Once the next backslash arrives, the id is emitted raw with both
// backslashes, as a\\.
TEST(ActionParser, TrailingBackslashWaits) {
  Feeder f(json_flags());
  EXPECT_EQ(f.write(R"({"tool_call_id": "a\)"), 0u);
  EXPECT_TRUE(f.deltas.empty());
  f.write(R"(\", "tool_name": "x", "parameters": {}})");
  ASSERT_FALSE(f.deltas.empty());
  EXPECT_EQ(f.deltas[0], id_delta(0, R"(a\\)"));
}

// The 12-space line keeps 4, the line with 2 spaces and the line with 2 tabs keep none. This is
// consistent with at most eight leading blanks being dropped per line.
TEST(ActionParser, IndentationOfPrettyArgumentsIsTrimmed) {
  Feeder f(json_flags());
  const std::string text = "{\"tool_call_id\": \"0\", \"tool_name\": \"x\", \"parameters\": {\n"
                           "            \"a\":  1,\n"
                           "  \"b\": 2\n"
                           "\t\t}}";
  f.write_all(split_every(text, 2));
  EXPECT_EQ(f.arguments(0), "{\n    \"a\":  1,\n\"b\": 2\n}");
}

// The ten leading blanks span three pieces (3, 5 and 2), so the count dropped on the current line
// must persist in st between calls. The last two blanks survive only because the first eight were
// counted across pieces.
TEST(ActionParser, NormalizeCarriesLineStateAcrossPieces) {
  ActionParserState st;
  std::string joined;
  for (const char* piece : {"{\n   ", "     ", "  \"a\" :\xC2\xA0", "1\n\xE3\x80\x80}"}) joined += normalize_arguments(st, piece);
  // 10 blanks: 8 dropped; the no-break space inside the line stays; the
  // ideographic space at a line start is dropped.
  EXPECT_EQ(joined, "{\n  \"a\" :\xC2\xA0" "1\n}");
}

// With streaming off no deltas are emitted, but the index and state still move exactly as when
// streaming.
TEST(ActionParser, WithoutStreamingTheStateStillAdvances) {
  Feeder f(json_flags(true, false, /*stream=*/false));
  f.write_all(split_every(kOneCall, 4));
  EXPECT_TRUE(f.deltas.empty());
  EXPECT_EQ(f.state.tools.action.tool_index, 1u);
  EXPECT_EQ(f.state.tools.action.action_state, ActionState::BetweenCalls);
}

// The second segment's deltas continue at index 1, so the index is kept in state across segments.
// deltas[3] and deltas[5] are the second call's id and arguments, following the first call's three
// deltas.
TEST(ActionParser, IndicesContinueInALaterSegment) {
  Feeder f(json_flags());
  f.write(kOneCall);
  // The engine drops whatever was not consumed when the segment ends.
  f.pending.clear();
  f.write(R"([{"tool_call_id": "9", "tool_name": "later", "parameters": {"z": null}}])");
  ASSERT_EQ(f.deltas.size(), 6u);
  EXPECT_EQ(f.deltas[3], id_delta(1, "9"));
  EXPECT_EQ(f.deltas[5], args_delta(1, R"({"z": null})"));
}

// The call is cut inside an array, and the unconsumed text is dropped. The next segment "2]}}"
// alone still completes the arguments, so their nesting and the text already streamed are carried
// in state.
TEST(ActionParser, CutOffCallKeepsItsStateForTheNextSegment) {
  Feeder f(json_flags());
  f.write(R"({"tool_call_id": "0", "tool_name": "x", "parameters": {"a": [1, )");
  f.pending.clear();
  f.write("2]}}");
  EXPECT_EQ(f.arguments(0), R"({"a": [1, 2]})");
  EXPECT_EQ(f.state.tools.action.tool_index, 1u);
}

}  // namespace
}  // namespace tessil::filter
