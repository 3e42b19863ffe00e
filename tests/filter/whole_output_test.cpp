// Whole-output operations: process_full, process_full_text and
// classify_content_chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessil/filter.hpp"

namespace tessil {
namespace {

// qrn4 output: reasoning, then an action block whose start marker, tool name and values are cut
// across tokens. The same tokens are used one by one and concatenated.
const std::vector<std::string> kActionTokens = {
    "<|START_THINKING|>", "Plan", ".", "<|END_THINKING|>", "<|START_", "ACTION|>", "[{\"tool_call_id\": \"0\", ",
    "\"tool_name\": \"se", "arch\", \"parameters\": {\"q\": ", "\"weather ", "in Paris\", \"n\": ", "5}}]",
    "<|END_ACTION|>"};

// Streaming the tokens through write_decoded spreads the arguments over several results.
// process_full on a fresh filter instead returns one merged result with whole arguments, the
// reasoning joined and no content.
TEST(WholeOutput, ProcessFullReturnsCompleteCallsAndStops) {
  Filter streaming(FilterOptions().qrn4());
  int results_with_arguments = 0;
  for (const auto& t : kActionTokens) {
    const auto r = streaming.write_decoded(t);
    if (!r.tool_calls.empty() && !r.tool_calls[0].arguments.empty()) ++results_with_arguments;
  }
  EXPECT_GT(results_with_arguments, 1);  // streaming spreads the arguments

  Filter filter(FilterOptions().qrn4());
  const auto r = filter.process_full(kActionTokens);
  ASSERT_EQ(r.tool_calls.size(), 1u);
  EXPECT_EQ(r.tool_calls[0].id, "0");
  EXPECT_EQ(r.tool_calls[0].name, "search");
  EXPECT_EQ(r.tool_calls[0].arguments, R"({"q": "weather in Paris", "n": 5})");
  EXPECT_EQ(r.reasoning, "Plan.");
  EXPECT_FALSE(r.content.has_value());
  // process_full leaves the filter stopped, so later writes and flushes give empty results.
  EXPECT_TRUE(filter.write_decoded("<|START_TEXT|>more").empty());
  EXPECT_TRUE(filter.flush_partials().empty());
}

TEST(WholeOutput, ProcessFullOfNothingStopsTheFilter) {
  Filter filter(FilterOptions().qrn4());
  // Even with no tokens, process_full flushes and stops the filter.
  EXPECT_TRUE(filter.process_full({}).empty());
  EXPECT_TRUE(filter.write_decoded("<|END_THINKING|>answer").empty());

  // Held text comes out in the final flush.
  Filter held(FilterOptions().qrn4().start_in_answer());
  // <|END_ is held as the possible start of a marker; the final flush inside process_full releases
  // it as content.
  held.write_decoded("answer <|END_");
  EXPECT_EQ(held.process_full({}).content, "answer <|END_");
}

TEST(WholeOutput, ProcessFullTextCutsAfterEachKey) {
  const std::string text = "Intro text<|START_RESPONSE|>The answer.";
  Filter by_text(FilterOptions().qrn3().stream_non_grounded_answer_on());
  Filter by_tokens(FilterOptions().qrn3().stream_non_grounded_answer_on());
  // process_full_text cuts the text after each key so that it is written as the matching token
  // writes would be; a and b are compared whole.
  const auto a = by_text.process_full_text(text);
  const auto b = by_tokens.process_full({"Intro text<|START_RESPONSE|>", "The answer."});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.content, "Intro textThe answer.");

  // The action tokens joined into one text must still give the same single complete call.
  const auto calls = Filter(FilterOptions().qrn4()).process_full_text(
      [] {
        std::string s;
        for (const auto& t : kActionTokens) s += t;
        return s;
      }());
  ASSERT_EQ(calls.tool_calls.size(), 1u);
  EXPECT_EQ(calls.tool_calls[0].arguments, R"({"q": "weather in Paris", "n": 5})");
}

TEST(WholeOutput, ProcessFullTextEdges) {
  Filter empty(FilterOptions().qrn4().start_in_answer());
  EXPECT_TRUE(empty.process_full_text("").empty());
  EXPECT_TRUE(empty.write_decoded("late").empty());  // stopped

  // A filter already stopped by flush_partials writes nothing from process_full_text.
  Filter stopped(FilterOptions().qrn4().start_in_answer());
  stopped.flush_partials();
  EXPECT_TRUE(stopped.process_full_text("text<|START_TEXT|>more").empty());

  // A stop ends the cutting; nothing after it is written.
  FilterOptions with_stop = FilterOptions().qrn4().start_in_answer();
  with_stop.with_exclusive_stops({"STOP"});
  // Nothing after STOP is written, the later key and its text included.
  EXPECT_EQ(Filter(with_stop).process_full_text("one STOP two<|START_TEXT|>three").content, "one");

  // An empty stop cannot make the cutting loop forever.
  FilterOptions empty_stop = FilterOptions().qrn4().start_in_answer();
  empty_stop.with_exclusive_stops({""});
  Filter f(empty_stop);
  // An empty stop must still let process_full_text return, leaving the filter stopped.
  f.process_full_text("abc<|START_TEXT|>def");
  EXPECT_TRUE(f.write_decoded("x").empty());
}

// classify_content_chunks returns one flag per token, true when that write released content. A
// held partial marker is released by a later write, held trailing white space comes out with the
// next text, and with chunk size 2 content comes out only on every second write.
TEST(WholeOutput, ClassifyContentChunks) {
  struct Case {
    const char* label;
    FilterOptions options;
    std::vector<std::string> tokens;
    std::vector<bool> expected;
  };
  const std::vector<Case> cases = {
      {"mode switch, reasoning and tool text give false",
       FilterOptions().qrn4(),
       {"<|START_THINKING|>", "think", "<|END_THINKING|>", "Hi", "<|START_ACTION|>", "[{\"tool_call_id\": \"0\""},
       {false, false, false, true, false, false}},
      {"held partial token, then the write that releases the text",
       FilterOptions().qrn4().start_in_answer(),
       {"Hello <|EN", "D", "x"},
       {false, false, true}},
      {"trailing white space is held under right trim",
       FilterOptions().qrn4().start_in_answer(),
       {"a", " ", "b"},
       {true, false, true}},
      {"writes below the chunk size give false",
       FilterOptions().with_chunk_size(2),
       {"a", "b", "c"},
       {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case uses a fresh filter so held text cannot leak between cases.
    Filter f(c.options);
    EXPECT_EQ(f.classify_content_chunks(c.tokens), c.expected);
  }

  // The filter stays open: held text can still be released.
  Filter f(FilterOptions().qrn4().start_in_answer());
  // classify_content_chunks does not flush, so the two trailing spaces of tail are still held and
  // come out ahead of end.
  EXPECT_EQ(f.classify_content_chunks({"tail  "}), std::vector<bool>{true});
  EXPECT_EQ(f.write_decoded("end").content, "  end");
}

}  // namespace
}  // namespace tessil
