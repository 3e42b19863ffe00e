/*
 * These tests cover citation parsing in the streaming filter at two levels. The first is direct
 * calls to parse_citations and find_citation_tag on a FilterState; the second is whole chunk
 * sequences fed through testing::run_writes. FilterState flags choose between the bracket form
 * "</co: tool:[results]>" and the legacy form, where the sources follow "</co: ". Character and
 * byte counts and the streamed-citation offset persist in the state between calls, so the order of
 * calls on one state matters. LogCapture installs a global log sink for its lifetime, so tests can
 * compare the citation parser's warnings exactly.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "filter_test_util.hpp"
#include "filter/citation_parser.hpp"
#include "filter/stream.hpp"
#include "filter/filter_state.hpp"
#include "tessil/log.hpp"

namespace tessil {
namespace {

using filter::FilterState;

// The parser's answer for one call: absent output means hold.
struct CitationStep {
  // Set only when the parser returns a consumed count; absent when it holds the text for more
  // input.
  std::optional<filter::FilterOutput> output;
  // Bytes of the input the parser used up; zero whenever it holds.
  std::size_t consumed = 0;
};

// Adapts the out-parameter API. The output is moved into the step only when a consumed count comes
// back, so a held call yields no output and consumed 0.
CitationStep parse_citations(FilterState& state, std::string_view text, FilterMode mode) {
  CitationStep step;
  filter::FilterOutput out;
  if (const auto consumed = filter::parse_citations(state, text, mode, out)) {
    step.output = std::move(out);
    step.consumed = *consumed;
  }
  return step;
}
using Strings = std::vector<std::string>;

// Collects warnings of the citation parser while alive.
class LogCapture {
 public:
  LogCapture() {
    // The sink is global and receives every record, so only warnings with the citation parser's
    // target are kept. The mutex guards messages_ between sink calls and messages().
    log::set_sink([this](const log::Record& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (r.level == log::Level::Warn && r.target == "orvane_tessil::parsing::citations_filter") {
        messages_.emplace_back(r.message);
      }
    });
  }
  // Removes the global sink so later tests start without one.
  ~LogCapture() { log::clear_sink(); }
  Strings messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  Strings messages_;
};

// Setting bracket selects the qrn3 "</co: tool:[results]>" form. Setting stream_non_grounded makes
// an open citation hold instead of streaming early, as the tests below show.
FilterState state_for(bool bracket, bool stream_non_grounded = false) {
  FilterState state;
  state.flags.qrn3_citations = bracket;
  state.flags.stream_non_grounded_answer = stream_non_grounded;
  return state;
}

Source src(std::uint64_t tool, std::vector<std::uint64_t> results, Strings ids = {}) {
  return Source{tool, std::move(results), std::move(ids)};
}

TEST(Citations, BracketFormCompleteCitation) {
  FilterState state = state_for(true);
  // "<co>" is removed, "world" spans characters 6 to 11, and the state's counts both reach 12, the
  // length of "Hello world!".
  const std::string text = "Hello <co>world</co: 0:[1,2]>!";
  CitationStep step = parse_citations(state, text, FilterMode::GroundedAnswer);
  ASSERT_TRUE(step.output.has_value());
  EXPECT_EQ(step.output->content, "Hello world!");
  EXPECT_EQ(step.consumed, text.size());
  ASSERT_EQ(step.output->citations.size(), 1u);
  EXPECT_EQ(step.output->citations[0], (FilterCitation{6, 11, "world", {src(0, {1, 2})}, false}));
  EXPECT_EQ(state.content_chars, 12u);
  EXPECT_EQ(state.content_bytes, 12u);
}

TEST(Citations, LegacyFormTakesSourcesFromTheClosingTag) {
  FilterState state = state_for(false);
  // In the legacy form the sources come from the closing tag: of "1,+2, 3,x,-4" only 1 and 2
  // survive, all under tool 0. Reasoning mode marks the citation as thinking.
  CitationStep step = parse_citations(state, "<co: 5>cited</co: 1,+2, 3,x,-4>", FilterMode::Reasoning);
  ASSERT_TRUE(step.output.has_value());
  EXPECT_EQ(step.output->content, "cited");
  ASSERT_EQ(step.output->citations.size(), 1u);
  EXPECT_EQ(step.output->citations[0], (FilterCitation{0, 5, "cited", {src(0, {1, 2})}, true}));
  // A form the parser is not set for is text.
  FilterState bracket = state_for(true);
  // With the bracket flag set, legacy tags pass through unchanged as content.
  EXPECT_EQ(parse_citations(bracket, "<co: 1>a</co: 1>", FilterMode::GroundedAnswer).output->content,
            "<co: 1>a</co: 1>");
}

// One bracket-list case: a name used as the test id, the list text, the sources expected, and the
// warnings expected in order.
struct ListCase {
  const char* name;
  std::string list;
  std::vector<Source> sources;
  Strings warnings;
};

class BracketLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(BracketLists, ParseAndWarn) {
  LogCapture capture;
  // The list is wrapped as "x</co: ...>", so the tag must be found at byte 1.
  const auto tag = filter::find_citation_tag("x</co: " + GetParam().list + ">", "</co: ", true);
  ASSERT_EQ(tag.start, 1u);
  EXPECT_EQ(tag.sources, GetParam().sources);
  EXPECT_EQ(capture.messages(), GetParam().warnings);
}

// Warning texts the parser must emit word for word.
const char* kLen1 = "Invalid citation, not 2 elements after split on ':': len=1";
const char* kLen3 = "Invalid citation, not 2 elements after split on ':': len=3";
const char* kBadTool = "Invalid citation tool index";
const char* kBadResult = "Invalid citation result index";

// The cases map list text to outcomes. An unclosed last group is dropped without a warning, and
// "0:[]" keeps tool 0 with no results but warns. A bare "0" yields nothing silently. Each bad tool
// index warns and drops its group. A space before "[" leaves tool 0 empty with a warning. The
// result 2^64-1 fits, while 2^64 overflows and warns.
INSTANTIATE_TEST_SUITE_P(
    Cases, BracketLists,
    ::testing::Values(ListCase{"two_groups", "0:[1,2],1:[0]", {src(0, {1, 2}), src(1, {0})}, {}},
                      ListCase{"unclosed_last_group", "0:[1,2],1:[0", {src(0, {1, 2})}, {}},
                      ListCase{"empty_results", "0:[]", {src(0, {})}, {kBadResult}},
                      ListCase{"bad_result", "0:[1,x]", {src(0, {1})}, {kBadResult}},
                      ListCase{"no_colon", "0[1]", {}, {kLen1}},
                      ListCase{"no_bracket", "0", {}, {}},
                      ListCase{"two_colons", "0:1:[2]", {}, {kLen3}},
                      ListCase{"bad_tool", "a:[1],-1:[2],1:[3]", {src(1, {3})}, {kBadTool, kBadTool}},
                      ListCase{"space_before_bracket", "0: [1]", {src(0, {})}, {kBadResult}},
                      ListCase{"spaces_trimmed", " 0 :[ 1 , +2 ],, 3:[4] ", {src(0, {1, 2}), src(3, {4})}, {}},
                      // Only commas are stripped before a group, not white space.
                      ListCase{"space_before_comma", "0:[1] ,1:[2]", {src(0, {1})}, {kBadTool}},
                      ListCase{"overflow", "0:[18446744073709551615,18446744073709551616]",
                               {src(0, {18446744073709551615ull})}, {kBadResult}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(Citations, IndicesCountCharactersNotBytes) {
  FilterState state = state_for(true);
  // "é " is two characters but three bytes, so "wörld" spans characters 2 to 7. The state counts 9
  // characters but 12 bytes.
  CitationStep step = parse_citations(state, "é <co>wörld</co: 0:[1]> ü", FilterMode::GroundedAnswer);
  ASSERT_TRUE(step.output.has_value());
  EXPECT_EQ(step.output->content, "é wörld ü");
  ASSERT_EQ(step.output->citations.size(), 1u);
  EXPECT_EQ(step.output->citations[0].start_index, 2u);
  EXPECT_EQ(step.output->citations[0].end_index, 7u);
  EXPECT_EQ(state.content_chars, 9u);
  EXPECT_EQ(state.content_bytes, std::string("é wörld ü").size());
}

TEST(Citations, PartialOrUnclosedOpeningTagsHold) {
  // Each of these could still grow into "<co>", so nothing is consumed.
  for (const char* text : {"Hello <c", "Hello <co", "Hello <"}) {
    FilterState state = state_for(true);
    const CitationStep step = parse_citations(state, text, FilterMode::GroundedAnswer);
    EXPECT_FALSE(step.output.has_value()) << text;
    EXPECT_EQ(step.consumed, 0u) << text;
  }
  // A legacy opening tag with no ">" yet also holds.
  for (const char* text : {"Hi <co: 1,2", "Hi <co:"}) {
    FilterState state = state_for(false);
    EXPECT_FALSE(parse_citations(state, text, FilterMode::GroundedAnswer).output.has_value()) << text;
  }
  FilterState plain = state_for(true);
  // A "<" that cannot begin a citation tag is plain text.
  EXPECT_EQ(parse_citations(plain, "a < b <b>", FilterMode::GroundedAnswer).output->content, "a < b <b>");
}

TEST(Citations, OpenCitationIsStreamedAheadOfItsClosingTag) {
  FilterState state = state_for(true);
  // Without the flag, the open citation's text streams early. Only "Hello " counts as consumed, so
  // the caller sends the rest again, and the offset records how much of it is already out.
  CitationStep first = parse_citations(state, "Hello <co>wor", FilterMode::GroundedAnswer);
  ASSERT_TRUE(first.output.has_value());
  EXPECT_EQ(first.output->content, "Hello wor");
  EXPECT_EQ(first.consumed, 6u);
  EXPECT_EQ(state.citation_stream_offset, 7u);

  // Fed again from "<co>", only the unsent "ld" is emitted. The citation still spans 6 to 11 with
  // its full text, and the offset is cleared once the tag closes.
  CitationStep second = parse_citations(state, "<co>world</co: 0:[1]>", FilterMode::GroundedAnswer);
  ASSERT_TRUE(second.output.has_value());
  EXPECT_EQ(second.output->content, "ld");
  ASSERT_EQ(second.output->citations.size(), 1u);
  EXPECT_EQ(second.output->citations[0].start_index, 6u);
  EXPECT_EQ(second.output->citations[0].end_index, 11u);
  EXPECT_EQ(second.output->citations[0].text, "world");
  EXPECT_FALSE(state.citation_stream_offset.has_value());

  FilterState holding = state_for(true, /*stream_non_grounded=*/true);
  // With the flag, the same input holds entirely.
  EXPECT_FALSE(parse_citations(holding, "Hello <co>wor", FilterMode::GroundedAnswer).output.has_value());
}

TEST(Citations, SeveralCitationsInOneText) {
  FilterState state = state_for(true);
  // Indices count characters of the output without tags: "dé" spans 6 to 8, and the state reaches
  // 8 characters.
  const std::string text = "A <co>b</co: 0:[0]> c <co>dé</co: 1:[2]> e <co";
  CitationStep step = parse_citations(state, text, FilterMode::GroundedAnswer);
  ASSERT_TRUE(step.output.has_value());
  EXPECT_EQ(step.output->content, "A b c dé");
  ASSERT_EQ(step.output->citations.size(), 2u);
  EXPECT_EQ(step.output->citations[0], (FilterCitation{2, 3, "b", {src(0, {0})}, false}));
  EXPECT_EQ(step.output->citations[1], (FilterCitation{6, 8, "dé", {src(1, {2})}, false}));
  // The text after the second citation ends with a partial tag: it waits.
  EXPECT_EQ(step.consumed, text.size() - std::string(" e <co").size());
  EXPECT_EQ(state.content_chars, 8u);
}

TEST(Citations, ClosingTagBeforeOpeningTagWarnsAndHolds) {
  LogCapture capture;
  FilterState state = state_for(true);
  // A closing tag before any opening tag holds and logs a warning. The value 15 in it is where
  // "<co>" begins.
  const std::string text = "</co: 0:[1]> a <co>b";
  EXPECT_FALSE(parse_citations(state, text, FilterMode::GroundedAnswer).output.has_value());
  EXPECT_EQ(capture.messages(),
            Strings{"Invalid citation: text=</co: 0:[1]> a <co>b, start_first_id=15, start_last_id=0"});
}

TEST(Citations, DocumentIdsComeFromTheLookupTable) {
  FilterState state = state_for(true);
  // Ids are looked up by tool and then by result. Tool 0 result 1 gives "doc-b", and result 5 lies
  // beyond the row, so it gives "". Tool 1 has no row and gets no ids at all.
  state.document_lookup = {{"doc-a", "doc-b"}};
  CitationStep step = parse_citations(state, "<co>x</co: 0:[1,5],1:[0]>", FilterMode::GroundedAnswer);
  ASSERT_TRUE(step.output.has_value());
  ASSERT_EQ(step.output->citations.size(), 1u);
  EXPECT_EQ(step.output->citations[0].sources,
            (std::vector<Source>{src(0, {1, 5}, {"doc-b", ""}), src(1, {0})}));
}

TEST(Citations, NoSinkMeansNoOutputAndNoFailure) {
  // With no sink, logging is disabled. The malformed "0[1]" still produces output instead of
  // failing.
  log::clear_sink();
  EXPECT_FALSE(log::enabled());
  FilterState state = state_for(true);
  EXPECT_TRUE(parse_citations(state, "<co>x</co: 0[1]>", FilterMode::GroundedAnswer).output.has_value());
}

// Through the whole filter.

FilterOptions answer(bool stream_non_grounded = false) {
  // The qrn4 format, starting in the answer segment; the flag turns on holding of open citations.
  FilterOptions o = FilterOptions().qrn4().start_in_answer();
  if (stream_non_grounded) o.stream_non_grounded_answer_on();
  return o;
}

TEST(FilterCitations, OpenCitationStreamsEarlyWithoutTheFlag) {
  // The true argument adds a final flush, whose result is the trailing "". The citation arrives
  // with the chunk that completes its closing tag.
  const auto results = testing::run_writes(answer(), {"Hello <co>wor", "ld</co", ": 0:[1]>!", " Bye"}, true);
  EXPECT_EQ(testing::contents(results), (Strings{"Hello wor", "ld", "!", " Bye", ""}));
  ASSERT_EQ(results[2].citations.size(), 1u);
  EXPECT_EQ(results[2].citations[0], (FilterCitation{6, 11, "world", {src(0, {1})}, false}));
}

TEST(FilterCitations, OpenCitationIsHeldWithTheFlag) {
  // With the flag, nothing comes out until the tag closes, and then "Hello world!" comes out
  // whole.
  const auto results = testing::run_writes(answer(true), {"Hello <co>wor", "ld</co", ": 0:[1]>!"}, true);
  EXPECT_EQ(testing::contents(results), (Strings{"", "", "Hello world!", ""}));
  ASSERT_EQ(results[2].citations.size(), 1u);
  EXPECT_EQ(results[2].citations[0].start_index, 6u);
}

TEST(FilterCitations, IndicesRestartPerSegmentAndMarkThinking) {
  // Indices restart at 0 in each segment. The reasoning citation is marked thinking, "ça" in "Oui,
  // ça va" spans 5 to 7, and after START_RESPONSE the citation starts at 0.
  const auto results = testing::run_writes(
      FilterOptions().qrn4(),
      {"ça <co>va</co: 0:[0]>", "<|END_THINKING|>", "Oui, <co>ça</co: 1:[2]> va", "<|START_RESPONSE|>", "<co>x</co: 0:[3]>"});
  ASSERT_EQ(results[0].citations.size(), 1u);
  EXPECT_EQ(results[0].reasoning, "ça va");
  EXPECT_EQ(results[0].citations[0], (FilterCitation{3, 5, "va", {src(0, {0})}, true}));
  ASSERT_EQ(results[2].citations.size(), 1u);
  EXPECT_EQ(results[2].citations[0], (FilterCitation{5, 7, "ça", {src(1, {2})}, false}));
  ASSERT_EQ(results[4].citations.size(), 1u);
  EXPECT_EQ(results[4].citations[0].start_index, 0u);
}

TEST(FilterCitations, HeldTextIsEmittedWhenTheSegmentEnds) {
  // An unclosed citation held under the flag comes out as text at the end...
  const auto held = testing::run_writes(answer(true), {"<co>a</co: 0:[0]> b <co>c", "<|END_TEXT|>"});
  EXPECT_EQ(testing::contents(held), (Strings{"a", " b <co>c"}));
  // ...also when a completed citation precedes it in the same stretch.
  const auto results = testing::run_writes(answer(true), {"<co>a</co: 0:[0]> b <co>c<|END_TEXT|>"});
  EXPECT_EQ(testing::contents(results), (Strings{"a b <co>c"}));
  ASSERT_EQ(results[0].citations.size(), 1u);
  // A streamed open citation is not repeated.
  const auto streamed = testing::run_writes(answer(), {"x <co>ab", "<|END_TEXT|>"});
  EXPECT_EQ(testing::contents(streamed), (Strings{"x ab", ""}));
  const auto flushed = testing::run_writes(answer(), {"x <co"}, true);
  EXPECT_EQ(testing::contents(flushed), (Strings{"", "x <co"}));
}

TEST(FilterCitations, StopAfterAStreamedOpenCitationDoesNotRepeatIt) {
  // A stop sequence after a streamed open citation emits only the new "cd".
  const auto results =
      testing::run_writes(answer().with_exclusive_stops({"<|STOP|>"}), {"x <co>ab", "cd<|STOP|>"});
  EXPECT_EQ(testing::contents(results), (Strings{"x ab", "cd"}));
}

TEST(FilterCitations, WarningsReachAnInstalledSink) {
  LogCapture capture;
  // The bad result "y" is dropped with a warning, but the citation survives with result 1.
  const auto results = testing::run_writes(answer(), {"<co>x</co: 0:[1,y]>"});
  ASSERT_EQ(results[0].citations.size(), 1u);
  EXPECT_EQ(results[0].citations[0].sources, std::vector<Source>{src(0, {1})});
  EXPECT_EQ(capture.messages(), Strings{kBadResult});
}

}  // namespace
}  // namespace tessil
