/*
 * Checks Filter's streaming behaviour one write at a time. The cases cover held partial tokens,
 * trimming of held white space, chunk_size batching, inclusive and exclusive stops, rag headings,
 * search-query indices, the no_tools flush, split UTF-8, and the TokenIndex search underneath.
 * Most cases call run_writes and compare one result per write, plus a last result from
 * flush_partials when flushing is asked for. Stops and flushes are shown to end the stream: later
 * writes return nothing.
 */
#include <gtest/gtest.h>

#include <random>

#include "filter_test_util.hpp"
#include "filter/token_index.hpp"
#include "tessil/filter.hpp"

namespace tessil {
namespace {

using testing::contents;
using testing::joined_content;
using testing::reasonings;
using testing::run_writes;
using Strings = std::vector<std::string>;

// Each call returns a fresh preset value, so every test gets its own copy.
FilterOptions qrn3() { return FilterOptions().qrn3(); }
FilterOptions qrn4() { return FilterOptions().qrn4(); }

// qrn3 starts in GroundedAnswer, so "Hel" goes out at once. "lo " waits behind the partial token.
// When END_RESPONSE completes, "lo" is released with its trailing space trimmed, and what follows
// is ignored.
TEST(FilterEngine, SpecialTokenSplitOverTwoWritesIsHeldThenRemoved) {
  Filter filter(qrn3());
  const auto results = run_writes(filter, {"Hel", "lo <|EN", "D_RESPONSE|> more"}, true);
  EXPECT_EQ(contents(results), (Strings{"Hel", "", "lo", ""}));
  EXPECT_TRUE(results[1].empty());
  EXPECT_TRUE(results[3].empty()) << "text after <|END_RESPONSE|> is ignored";
}

// qrn4 starts in Reasoning. When the token completes, "plan " becomes reasoning "plan" and the
// text after the token becomes content.
TEST(FilterEngine, SpecialTokenSplitOverThreeWrites) {
  const auto results = run_writes(qrn4(), {"plan <|END_", "THINK", "ING|>The answer."});
  // Everything waits while the token may still be arriving.
  EXPECT_EQ(reasonings(results), (Strings{"", "", "plan"}));
  EXPECT_EQ(contents(results), (Strings{"", "", "The answer."}));
}

// The whole first write, including "a ", waits with the possible token and then comes out
// unchanged.
TEST(FilterEngine, TextThatStopsBeingATokenPrefixIsReleased) {
  const auto results = run_writes(FilterOptions().start_in_answer().qrn3(), {"a <|END", "X b"});
  // "<|END" could start "<|END_RESPONSE|>"; "<|ENDX" cannot start any key.
  EXPECT_EQ(contents(results), (Strings{"", "a <|ENDX b"}));
}

// The leading spaces of the reasoning segment are trimmed and its trailing white space is held.
// The "\n" is held too, and both are dropped when END_THINKING closes the segment.
TEST(FilterEngine, ReasoningIsTrimmedAtSegmentEnds) {
  const auto results = run_writes(qrn4(), {"<|START_THINKING|>", "  I think ", "\n", "<|END_THINKING|>", "  Hi  "}, true);
  EXPECT_EQ(reasonings(results), (Strings{"", "I think", "", "", "", ""}));
  // Answer text is not left-trimmed without stream_non_grounded_answer; its
  // trailing white space is held and dropped at the end.
  EXPECT_EQ(contents(results), (Strings{"", "", "", "", "  Hi", ""}));
}

// Trace: "a" goes out and its space is held, then " " is held too. "b" releases both spaces as "
// b", and the final " " is still held when flush drops it.
TEST(FilterEngine, HeldWhiteSpaceIsEmittedWhenMoreTextFollows) {
  const auto results = run_writes(qrn3(), {"a ", " ", "b", " "}, true);
  EXPECT_EQ(contents(results), (Strings{"a", "", "  b", "", ""}));
}

// Plain mode with left trim: writes of white space only emit nothing and keep the trim pending.
// Right trim is on, but the space after "x" still goes out once "y" arrives.
TEST(FilterEngine, LeftTrimKeepsItsFlagUntilTextArrives) {
  const auto results = run_writes(FilterOptions().with_left_trimmed(), {"  ", " \n", " x ", "y"});
  EXPECT_EQ(contents(results), (Strings{"", "", "x ", "y"}));
}

// chunk_size under test and the expected contents.
struct ChunkCase {
  std::uint64_t chunk_size;
  Strings expected;  // per write, then the flush
};

class ChunkSize : public ::testing::TestWithParam<ChunkCase> {};

// With size 2, "a" waits, "ab" goes out on the second write, and "c" waits until the flush. Size 0
// behaves like 1.
TEST_P(ChunkSize, CollectsWritesBeforeProcessing) {
  const auto results = run_writes(FilterOptions().with_chunk_size(GetParam().chunk_size), {"a", "b", "c"}, true);
  EXPECT_EQ(contents(results), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkSize,
                         ::testing::Values(ChunkCase{0, {"a", "b", "c", ""}}, ChunkCase{1, {"a", "b", "c", ""}},
                                           ChunkCase{2, {"", "ab", "", "c"}}, ChunkCase{3, {"", "", "abc", ""}}));

// The token releases "a" in front of it. Because that write is the second counted one, "b" goes
// out too. The count then restarts, so "c" and "d" come out together.
TEST(FilterEngine, SpecialTokenReleasesBatchedText) {
  // A write that leaves nothing pending is not counted; a token ends the
  // segment in front of it whatever the count, which keeps counting.
  const auto results = run_writes(FilterOptions().qrn3().with_chunk_size(2),
                                  {"<|START_RESPONSE|>", "a", "<|START_RESPONSE|>b", "c", "d"});
  EXPECT_EQ(contents(results), (Strings{"", "", "ab", "", "cd"}));
}

// One stop scenario, its content per write, its joined reasoning and its total number of
// citations.
struct StopCase {
  const char* name;
  FilterOptions options;
  Strings writes;
  Strings expected;            // content per write
  std::string reasoning = "";  // all reasoning, joined
  std::size_t citations = 0;
};

class Stops : public ::testing::TestWithParam<StopCase> {};

// A write after the stop and a flush must both yield nothing, citations included, because a stop
// ends the stream.
TEST_P(Stops, EndTheStream) {
  const StopCase& c = GetParam();
  Filter filter(c.options);
  auto results = run_writes(filter, c.writes);
  results.push_back(filter.write_decoded("after"));
  results.push_back(filter.flush_partials());
  Strings expected = c.expected;
  expected.push_back("");
  expected.push_back("");
  EXPECT_EQ(contents(results), expected);
  EXPECT_EQ(testing::joined(reasonings(results)), c.reasoning);
  std::size_t citations = 0;
  for (const auto& r : results) citations += r.citations.size();
  EXPECT_EQ(citations, c.citations);
  EXPECT_TRUE(results.back().empty());
}

// Exclusive with right trim gives "answer", the space before STOP trimmed, while inclusive keeps
// "answer STOP". In stop_wins_over_token the END_RESPONSE text is matched as an inclusive stop and
// emitted, so "c X" comes after the end. both_lists_is_exclusive shows a string in both lists
// acting as exclusive. In inclusive_in_reasoning the held space comes out as content with the
// stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stops,
    ::testing::Values(
        StopCase{"exclusive", FilterOptions().with_right_trimmed().with_exclusive_stops({"STOP"}),
                 {"answer STOP more"}, {"answer"}},
        StopCase{"inclusive", FilterOptions().with_right_trimmed().with_inclusive_stops({"STOP"}),
                 {"answer STOP more"}, {"answer STOP"}},
        StopCase{"split_inclusive", FilterOptions().with_inclusive_stops({"<|STOP|>"}), {"a <|ST", "OP|> b"},
                 {"", "a <|STOP|>"}},
        StopCase{"exclusive_at_offset_0", FilterOptions().with_exclusive_stops({"STOP"}), {"x", "STOP y"}, {"x", ""}},
        // Text in front of an exclusive stop ends its segment in the current
        // mode, as if the stop came in the next write: ignored text stays
        // ignored, a non-grounded answer is dropped, reasoning stays
        // reasoning, a citation is parsed.
        StopCase{"in_ignore_mode", FilterOptions().rag().with_exclusive_stops({"END"}), {"preamble ", "text END"},
                 {"", ""}},
        StopCase{"in_non_grounded_answer", FilterOptions().rag().with_exclusive_stops({"STOP"}),
                 {"Answer: secret STOP"}, {""}},
        StopCase{"citation_in_front", FilterOptions().qrn3().with_exclusive_stops({"STOP"}),
                 {"<|START_RESPONSE|>a <co>b</co: 0:[1]> STOP"}, {"a b"}, "", 1},
        StopCase{"open_citation_streamed_before",
                 FilterOptions().qrn4().start_in_answer().with_exclusive_stops({"STOP"}),
                 {"a <co>bc", "d STOP"}, {"a bc", "d"}},
        // An "Answer:" heading inside an answer does not end the search for
        // the stop behind it in the same write.
        StopCase{"behind_answer_heading", FilterOptions().rag().with_exclusive_stops({"<END>"}),
                 {"Grounded answer: x Answer: y <END> z"}, {" x Answer: y"}},
        // A stop equal to a special token, and a string in both stop lists.
        StopCase{"stop_wins_over_token",
                 FilterOptions().qrn3().with_inclusive_stops({"<|END_RESPONSE|>", "X"}).with_exclusive_stops({"X"}),
                 {"a<|END_RESPONSE|>b", "c X"}, {"a<|END_RESPONSE|>", ""}},
        StopCase{"both_lists_is_exclusive",
                 FilterOptions().with_inclusive_stops({"X"}).with_exclusive_stops({"X"}), {"c X"}, {"c "}},
        StopCase{"in_reasoning", FilterOptions().qrn4().with_exclusive_stops({"<|STOP|>"}), {"hmm <|STOP|>"},
                 {""}, "hmm"},
        // An inclusive stop: the text in front goes through the mode's
        // handler as a write; what it holds back comes out with the stop.
        StopCase{"inclusive_in_reasoning", FilterOptions().qrn4().with_inclusive_stops({"STOP"}), {"think STOP"},
                 {" STOP"}, "think"},
        StopCase{"inclusive_after_citation", FilterOptions().qrn3().with_inclusive_stops({"STOP"}),
                 {"a <co>b</co: 0:[1]> <co>c STOP"}, {"a b c STOP"}, "", 1},
        StopCase{"inclusive_in_non_grounded_answer", FilterOptions().rag().with_inclusive_stops({"STOP"}),
                 {"Answer: secret STOP"}, {"STOP"}},
        StopCase{"in_reasoning_one_write", FilterOptions().qrn4().with_exclusive_stops({"STOP"}), {"think STOP"},
                 {""}, "think"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// An empty stop would match at every offset; the filter ignores it, so text passes through
// unchanged.
TEST(FilterEngine, EmptyStopIsIgnored) {
  const auto results = run_writes(FilterOptions().with_exclusive_stops({""}).with_inclusive_stops({""}), {"a", "b"});
  EXPECT_EQ(contents(results), (Strings{"a", "b"}));
}

// A stop hit in Reasoning leaves is_reasoning true. The reasoning "thinking" already went out with
// its write, so the flush has none. After the flush, a write holding END_THINKING yields nothing
// and no longer changes the mode.
TEST(FilterEngine, StopLeavesModeAndFlushLeavesMode) {
  Filter stopped(FilterOptions().qrn4().with_exclusive_stops({"<|STOP|>"}));
  stopped.write_decoded("x<|STOP|>");
  EXPECT_TRUE(stopped.is_reasoning());

  Filter flushed(qrn4());
  flushed.write_decoded("thinking");
  EXPECT_EQ(flushed.flush_partials().reasoning, std::nullopt);
  EXPECT_TRUE(flushed.is_reasoning());
  EXPECT_TRUE(flushed.write_decoded("<|END_THINKING|>more").empty());
  EXPECT_TRUE(flushed.is_reasoning());
  EXPECT_TRUE(flushed.flush_partials().empty());
}

// "<|" could begin "<|STOP|>", so it and the text before it wait. The flush gives them back
// verbatim as content.
TEST(FilterEngine, FlushReleasesHeldPartialTokenAsText) {
  Filter filter(FilterOptions().with_exclusive_stops({"<|STOP|>"}));
  EXPECT_TRUE(filter.write_decoded("ab<|").empty());
  EXPECT_EQ(filter.flush_partials().content, "ab<|");
}

// Inside a grounded answer, "Answer:" is plain text, even when a write ends right at it and it
// waits in pending.
TEST(FilterEngine, AnswerHeadingInsideAnAnswerIsText) {
  EXPECT_EQ(run_writes(FilterOptions().rag(), {"Grounded answer: x Answer: y"})[0].content, " x Answer: y");
  // Also when it waits in pending behind held text.
  const auto results = run_writes(FilterOptions().rag(), {"Grounded answer:", "x Answer:", " y <co", ">z"}, true);
  EXPECT_EQ(joined_content(results), "x Answer: y <co>z");
}

// Without streaming, "plain words" is dropped, yet the left trim requested by "Answer:" removes
// the space before "cited". With streaming, "plain" is trimmed and its trailing space held, and "
// words" releases it.
TEST(FilterEngine, NonGroundedAnswerIsDroppedUnlessStreamed) {
  const Strings writes = {"Answer: plain ", "words", "Grounded answer: cited"};
  // "Answer:" asks for a left trim even when its text is dropped.
  EXPECT_EQ(contents(run_writes(FilterOptions().rag(), writes, true)), (Strings{"", "", "cited", ""}));
  // Streaming it also left-trims the grounded answer.
  EXPECT_EQ(contents(run_writes(FilterOptions().rag().stream_non_grounded_answer_on(), writes, true)),
            (Strings{"plain", " words", "cited", ""}));
}

// qrn4 streams reasoning on its own. Under multi_hop, the "Plan:" text is dropped unless
// stream_tool_actions is on. The answer " done" keeps the space after its heading either way.
TEST(FilterEngine, ReasoningIsEmittedOnlyWithStreamToolActions) {
  EXPECT_EQ(reasonings(run_writes(qrn4(), {"let me see"})), (Strings{"let me see"}));
  const Strings writes = {"Plan: look it up", "\nGrounded answer: done"};
  const auto dropped = run_writes(FilterOptions().multi_hop(), writes, true);
  EXPECT_EQ(reasonings(dropped), (Strings{"", "", ""}));
  EXPECT_EQ(contents(dropped), (Strings{"", " done", ""}));
  const auto kept = run_writes(FilterOptions().multi_hop().stream_tool_actions_on(), writes, true);
  EXPECT_EQ(reasonings(kept), (Strings{"look it up", "", ""}));
}

struct SearchCase {
  const char* name;
  Strings writes;
  std::vector<SearchQueryDelta> expected;
};

class SearchQueries : public ::testing::TestWithParam<SearchCase> {};

// Search-query mode never produces content; fragments from every result, the flush included, are
// collected in order.
TEST_P(SearchQueries, IndexFragments) {
  std::vector<SearchQueryDelta> got;
  for (const auto& r : run_writes(FilterOptions().search_query(), GetParam().writes, true)) {
    EXPECT_FALSE(r.content.has_value());
    got.insert(got.end(), r.search_queries.begin(), r.search_queries.end());
  }
  EXPECT_EQ(got, GetParam().expected);
}

// Separators with no text between them step the index once: after "a", the writes "|||", "\n" and
// "|||" only move to 1. Another "Search:" keeps index 1 for "c". In pieces_of_one_query the
// trailing space of " query " is held and then released in front of "text".
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchQueries,
    ::testing::Values(
        SearchCase{"streamed", {"Search:", " q1", "|||", "q2", "\n", "q3"}, {{0, "q1"}, {1, "q2"}, {2, "q3"}}},
        // The separator's index step comes before the text in front of it.
        SearchCase{"single_write", {"Search: q1|||q2\nq3"}, {{0, "q1"}, {1, "q2"}, {1, "q3"}}},
        SearchCase{"repeated_separators", {"Search: a", "|||", "\n", "|||", " b", "Search: c"}, {{0, "a"}, {1, "b"}, {1, "c"}}},
        SearchCase{"pieces_of_one_query", {"Search: long", " query ", "text"}, {{0, "long"}, {0, " query"}, {0, " text"}}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// The flush token sends out the held "Answer text " with its trailing space, where normally that
// space would be held. The chunk size of 5 does not delay "x <|STA", which goes out whole.
TEST(FilterEngine, NoToolsFlushesHeldTextWithTheEndOfThinking) {
  const auto results = run_writes(FilterOptions().qrn4().no_tools(), {"hmm ", "<|END_THINKING|>Answer text ", " more"});
  EXPECT_EQ(reasonings(results), (Strings{"hmm", "", ""}));
  EXPECT_EQ(contents(results), (Strings{"", "Answer text ", " more"}));
  // The flush also releases a partial token and ignores chunk_size.
  const auto partial = run_writes(FilterOptions().qrn4().no_tools().with_chunk_size(5), {"<|END_THINKING|>x <|STA"});
  EXPECT_EQ(partial[0].content, "x <|STA");
  // Tool markup is plain text under no_tools.
  const auto tools = run_writes(FilterOptions().qrn4().no_tools().start_in_answer(), {"<|START_ACTION|>[]"});
  EXPECT_EQ(tools[0].content, "<|START_ACTION|>[]");
}

// One UTF-8 scenario: the options, the writes, and the content per write plus the flush.
struct Utf8Case {
  const char* name;
  FilterOptions options;
  Strings writes;
  Strings expected;  // per write, then the flush
};

class SplitUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(SplitUtf8, HeldUnderFourBytesReplacedFromFour) {
  EXPECT_EQ(contents(run_writes(GetParam().options, GetParam().writes, true)), GetParam().expected);
}

// In invalid_from_four_bytes, "\xFF" and "a" wait at 1 and 2 bytes, and "bc" brings the total to
// 4, so the invalid byte is replaced. In truncated_after_text, "caf\xC3" is already 4 bytes, so
// the lone continuation byte arriving later is invalid on its own and replaced at the flush.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUtf8,
    ::testing::Values(
        Utf8Case{"two_byte_plain", FilterOptions(), {"\xC3", "\xA9t\xC3\xA9"}, {"", "\xC3\xA9t\xC3\xA9", ""}},
        Utf8Case{"four_byte_over_three_writes", FilterOptions(), {"\xF0\x9F", "\x98", "\x80!"},
                 {"", "", "\xF0\x9F\x98\x80!", ""}},
        Utf8Case{"answer_mode", FilterOptions().qrn3(), {"\xE2\x82", "\xAC 5"}, {"", "\xE2\x82\xAC 5", ""}},
        Utf8Case{"invalid_from_four_bytes", FilterOptions(), {"\xFF", "a", "bc"}, {"", "", "\xEF\xBF\xBD" "abc", ""}},
        // With 4 bytes the incomplete character is replaced, not awaited.
        Utf8Case{"truncated_after_text", FilterOptions(), {"caf\xC3", "\xA9"}, {"caf\xEF\xBF\xBD", "", "\xEF\xBF\xBD"}},
        // At the end of the stream nothing more can complete a character.
        Utf8Case{"flush_replaces", FilterOptions(), {"ab\xC3"}, {"", "ab\xEF\xBF\xBD"}},
        // Invalid bytes in front of a special token are replaced in place.
        Utf8Case{"before_token", FilterOptions().qrn3(), {"x\xFF<|END_RESPONSE|>y"}, {"x\xEF\xBF\xBD", ""}},
        Utf8Case{"before_stop", FilterOptions().with_exclusive_stops({"S"}), {"\xFF", "\xFEz S"},
                 {"", "\xEF\xBF\xBD\xEF\xBF\xBDz ", ""}}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// For prose without markup, how the text is split into writes does not change
// the concatenated output (splits fall on character boundaries: a character
// split after at least 4 bytes of text is replaced, as the filter documents).
TEST(FilterEngine, RandomSplitsOfProseGiveTheSameContent) {
  // Multibyte characters, non-ASCII spaces and markup-like text ("<b>", a bare "<co") that must
  // all pass through as prose.
  const std::string prose =
      "The quick brown fox — très rapide — jumps over 🦊 the lazy dog.  \n"
      "Grounded facts: 3 < 4 > 2, and tags like <b> or <co are text. Ünïcödé\u00a0spaces\u3000too.  ";
  // The configurations cover Plain, an answer mode, qrn5 (which starts in Reasoning, so the prose
  // is reasoning), both trims, and chunking by 3.
  const std::vector<FilterOptions> configs = {FilterOptions(), FilterOptions().qrn4().start_in_answer(),
                                              FilterOptions().qrn5(), FilterOptions().with_left_trimmed().with_right_trimmed(),
                                              FilterOptions().qrn3().with_chunk_size(3)};
  std::mt19937 rng(12345);
  for (std::size_t c = 0; c < configs.size(); ++c) {
    Filter whole(configs[c]);
    // The single-write run is the reference. The assert below keeps the comparison from passing
    // vacuously on empty output.
    auto expected = run_writes(whole, {prose}, true);
    const std::string want_content = joined_content(expected);
    std::string want_reasoning;
    for (const auto& r : expected) want_reasoning += r.reasoning.value_or("");
    ASSERT_FALSE(want_content.empty() && want_reasoning.empty());
    for (int round = 0; round < 200; ++round) {
      Strings writes;
      std::size_t at = 0;
      while (at < prose.size()) {
        // Lengths run from 0 to 9, so empty writes occur as well.
        std::size_t len = std::uniform_int_distribution<std::size_t>(0, 9)(rng);
        std::size_t end = std::min(prose.size(), at + len);
        while (end < prose.size() && (static_cast<unsigned char>(prose[end]) & 0xC0) == 0x80) ++end;
        writes.push_back(prose.substr(at, end - at));
        at = end;
      }
      Filter split(configs[c]);
      const auto got = run_writes(split, writes, true);
      std::string got_reasoning;
      for (const auto& r : got) got_reasoning += r.reasoning.value_or("");
      ASSERT_EQ(joined_content(got), want_content) << "config " << c << " round " << round;
      ASSERT_EQ(got_reasoning, want_reasoning) << "config " << c << " round " << round;
    }
  }
}

// The resumable search must find exactly what a search from the start finds.
TEST(TokenIndex, ResumedSearchAgreesWithAFullSearch) {
  // One key is a prefix of another ("<|END" of "<|END|>"), one key holds a two-byte character,
  // "aab" overlaps itself after a failed "aa", and "\n" is a single byte.
  const std::unordered_map<std::string, FilterMode> keys = {
      {"<|END|>", FilterMode::Ignore}, {"<|END", FilterMode::Plain}, {"<|E\xC3\xA9|>", FilterMode::Reasoning},
      {"aab", FilterMode::ToolAction}, {"\n", FilterMode::NextSearchQuery}};
  const filter::TokenIndex index(keys);
  // The two bytes of the key's two-byte character are separate entries, so text can end in the
  // middle of that character.
  const std::string alphabet[] = {"<", "|", "E", "N", "D", ">", "a", "b", "\xC3", "\xA9", "x", "\n"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    std::size_t resume = 0;
    // Text grows by 0 to 3 symbols per step. Each step compares a search from 0 with one resumed
    // where the previous resumed search stopped. The loop ends at the first match, since a match
    // settles the scan.
    for (int step = 0; step < 12; ++step) {
      const int n = std::uniform_int_distribution<int>(0, 3)(rng);
      for (int i = 0; i < n; ++i) text += alphabet[std::uniform_int_distribution<int>(0, 11)(rng)];
      const auto full = index.find(text, 0);
      const auto resumed = index.find(text, resume);
      ASSERT_EQ(full.match.has_value(), resumed.match.has_value()) << text;
      if (full.match) {
        ASSERT_EQ(full.match->pos, resumed.match->pos) << text;
        ASSERT_EQ(full.match->key, resumed.match->key) << text;
        break;
      }
      ASSERT_EQ(full.partial, resumed.partial) << text;
      // resume is only reused on the same text plus appended symbols, which is how the filter
      // grows pending text.
      resume = resumed.resume;
    }
  }
}

// Both keys match at position 2; the longer key, "<|END|>", is reported.
TEST(TokenIndex, LongestKeyWinsATie) {
  const filter::TokenIndex index({{"<|END", FilterMode::Plain}, {"<|END|>", FilterMode::Ignore}});
  const auto scan = index.find("ab<|END|>", 0);
  ASSERT_TRUE(scan.match.has_value());
  EXPECT_EQ(scan.match->pos, 2u);
  EXPECT_EQ(index.keys()[scan.match->key].text, "<|END|>");
}

// A partial match counts only if it ends on a character boundary of the key.
TEST(TokenIndex, PartialMatchesEndOnKeyCharacterBoundaries) {
  const filter::TokenIndex index({{"<\xC3\xA9>", FilterMode::Ignore}});
  EXPECT_TRUE(index.find("a<", 0).partial);
  EXPECT_FALSE(index.find("a<\xC3", 0).partial);  // inside the key's "é"
  EXPECT_TRUE(index.find("a<\xC3\xA9", 0).partial);
  EXPECT_FALSE(index.find("a<x", 0).partial);
}

// The moved-from filter returns empty results and is not reasoning, although its options started
// it in an answer mode.
TEST(FilterEngine, MovedFromFilterIsInert) {
  Filter a(qrn3());
  Filter b(std::move(a));
  EXPECT_EQ(b.write_decoded("hi").content, "hi");
  EXPECT_TRUE(a.write_decoded("hi").empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(a.flush_partials().empty());
  EXPECT_FALSE(a.is_reasoning());
}

}  // namespace
}  // namespace tessil

namespace tessil {
namespace {

// Each piece that could begin a heading is broken by the next write, for example "Answe" followed
// by " x". All 5000 writes stay in Ignore and emit nothing. After that, "Grounded an" is held and
// completed by the final write, and " yes" keeps its leading space.
TEST(FilterEngine, HeadingFoundAfterALongIgnoredPreamble) {
  Filter filter(FilterOptions().rag());
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(filter.write_decoded(i % 7 == 0 ? "Answe" : (i % 5 == 0 ? "Grounded answe" : " x")).empty());
  }
  EXPECT_TRUE(filter.write_decoded("Grounded an").empty()) << "held: may begin the heading";
  EXPECT_EQ(filter.write_decoded("swer: yes").content, " yes");
}

}  // namespace
}  // namespace tessil
