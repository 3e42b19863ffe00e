/*
 * Checks FilterOptions on its own, without running a stream. It covers the values a fresh object
 * holds, and the token table, initial mode and vorl flags that each preset chain leaves behind. It
 * also covers the flags that presets share, the effect of no_tools, stop-list replacement, and
 * that a Filter keeps its own copy of the options. Token maps are copied into an ordered std::map
 * by table_of before comparing. The expected tables are built from the k-tables below with merged
 * and erase, following the same overwrite and removal steps the presets are expected to take.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "filter_test_util.hpp"
#include "tessil/filter.hpp"

namespace tessil {
namespace {

using M = FilterMode;
using TokenTable = std::map<std::string, FilterMode>;

// Copying into a std::map makes equality independent of the order in which token_map yields its
// entries.
TokenTable table_of(const FilterOptions& o) { return TokenTable(o.token_map.begin(), o.token_map.end()); }

// Each start token opens a mode. Each end token switches back: END_THINKING goes to
// GroundedAnswer, while END_RESPONSE and END_ACTION go to Ignore.
const TokenTable kQrn3 = {
    {"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore},
    {"<|START_THINKING|>", M::Reasoning},      {"<|END_THINKING|>", M::GroundedAnswer},
    {"<|START_ACTION|>", M::ToolAction},       {"<|END_ACTION|>", M::Ignore},
};
// Adds a TEXT start/end pair to qrn3's six keys, eight in all.
const TokenTable kQrn4 = {
    {"<|START_TEXT|>", M::GroundedAnswer},     {"<|END_TEXT|>", M::Ignore},
    {"<|START_THINKING|>", M::Reasoning},      {"<|END_THINKING|>", M::GroundedAnswer},
    {"<|START_ACTION|>", M::ToolAction},       {"<|END_ACTION|>", M::Ignore},
    {"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore},
};
// Same as kQrn4, except the action pair is replaced by the vorl tool_calls tags.
const TokenTable kQrn5 = {
    {"<|START_TEXT|>", M::GroundedAnswer},     {"<|END_TEXT|>", M::Ignore},
    {"<|START_THINKING|>", M::Reasoning},      {"<|END_THINKING|>", M::GroundedAnswer},
    {"<vorl:tool_calls>", M::ToolAction},      {"</vorl:tool_calls>", M::Ignore},
    {"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore},
};
// The two headings a rag stream looks for; the longer one, "Grounded answer:", contains "answer:"
// but not "Answer:".
const TokenTable kRag = {{"Grounded answer:", M::GroundedAnswer}, {"Answer:", M::NonGroundedAnswer}};

// Takes a by value and writes every entry of b over it, so b wins on a shared key. For example,
// merged(kQrn5, kQrn3) keeps the TEXT pair from kQrn5 and adds kQrn3's START_ACTION and
// END_ACTION.
TokenTable merged(TokenTable a, const TokenTable& b) {
  for (const auto& [k, v] : b) a[k] = v;
  return a;
}

// vorl_decode_xml_text is the one flag that is on by default; everything else is off or empty.
TEST(FilterOptions, DefaultsMatchTheDocumentedValues) {
  const FilterOptions o;
  EXPECT_TRUE(o.token_map.empty());
  EXPECT_EQ(o.chunk_size, 1u);
  EXPECT_FALSE(o.right_trimmed || o.left_trimmed || o.stream_tool_actions || o.vorl_tool_calls);
  EXPECT_TRUE(o.vorl_decode_xml_text);
  EXPECT_EQ(o.initial_mode, M::Plain);
  EXPECT_FALSE(o.reasoning_flush_token.has_value());
}

// build applies a preset chain to a fresh FilterOptions; the other fields are what the chain must
// leave behind.
struct PresetCase {
  const char* name;
  std::function<void(FilterOptions&)> build;
  TokenTable tokens;
  FilterMode initial_mode;
  bool vorl_tool_calls;
  bool vorl_nested_xml;
  bool vorl_decode_xml_text;
};

class PresetOrder : public ::testing::TestWithParam<PresetCase> {};

// Anything the chain does not touch keeps its default, so the vorl flags double as a check that
// unrelated presets leave them alone.
TEST_P(PresetOrder, TokensModeAndVorlFlags) {
  const PresetCase& c = GetParam();
  FilterOptions o;
  c.build(o);
  EXPECT_EQ(table_of(o), c.tokens);
  EXPECT_EQ(o.initial_mode, c.initial_mode);
  EXPECT_EQ(o.vorl_tool_calls, c.vorl_tool_calls);
  EXPECT_EQ(o.vorl_nested_xml, c.vorl_nested_xml);
  EXPECT_EQ(o.vorl_decode_xml_text, c.vorl_decode_xml_text);
}

// After qrn5().qrn3(): qrn3 writes its six keys over qrn5's, adding its action pair, and drops
// both vorl tags. The TEXT pair from qrn5 survives.
TokenTable qrn5_then_qrn3() {
  TokenTable t = merged(kQrn5, kQrn3);
  t.erase("<vorl:tool_calls>");
  t.erase("</vorl:tool_calls>");
  return t;
}

// The preset applied last sets the initial mode. For example, start_in_answer before qrn4 ends in
// Reasoning, and qrn3 followed by rag ends in Ignore. Flag setters after qrn5 override the vorl
// flags it set.
INSTANTIATE_TEST_SUITE_P(
    Presets, PresetOrder,
    ::testing::Values(
        PresetCase{"qrn3", [](FilterOptions& o) { o.qrn3(); }, kQrn3, M::GroundedAnswer, false, false, true},
        PresetCase{"qrn4", [](FilterOptions& o) { o.qrn4(); }, kQrn4, M::Reasoning, false, false, true},
        PresetCase{"qrn5", [](FilterOptions& o) { o.qrn5(); }, kQrn5, M::Reasoning, true, true, false},
        // qrn5 removes both action tokens qrn3 inserted.
        PresetCase{"qrn3_qrn5", [](FilterOptions& o) { o.qrn3().qrn5(); }, kQrn5, M::Reasoning, true, true, false},
        // qrn3 removes the vorl tokens; the text tokens of qrn5 remain.
        PresetCase{"qrn5_qrn3", [](FilterOptions& o) { o.qrn5().qrn3(); }, qrn5_then_qrn3(), M::GroundedAnswer,
                   false, false, true},
        PresetCase{"qrn3_start_in_answer", [](FilterOptions& o) { o.qrn3().start_in_answer(); }, kQrn3,
                   M::GroundedAnswer, false, false, true},
        PresetCase{"start_in_answer_qrn4", [](FilterOptions& o) { o.start_in_answer().qrn4(); }, kQrn4, M::Reasoning,
                   false, false, true},
        PresetCase{"qrn3_rag", [](FilterOptions& o) { o.qrn3().rag(); }, merged(kQrn3, kRag), M::Ignore, false, false,
                   true},
        PresetCase{"qrn5_strict",
                   [](FilterOptions& o) { o.qrn5().vorl_nested_xml_enabled(false).vorl_decode_xml_text_enabled(true); },
                   kQrn5, M::Reasoning, true, false, true},
        PresetCase{"multi_hop", [](FilterOptions& o) { o.multi_hop(); },
                   merged(kRag, {{"Plan:", M::Reasoning},
                                 {"Reflection:", M::Reasoning},
                                 {"Action:", M::ToolAction},
                                 {"Relevant Documents:", M::Ignore},
                                 {"Cited Documents:", M::Ignore}}),
                   M::Ignore, false, false, true},
        PresetCase{"search_query", [](FilterOptions& o) { o.search_query(); },
                   {{"Search:", M::SearchQuery}, {"|||", M::NextSearchQuery}, {"\n", M::NextSearchQuery}}, M::Ignore,
                   false, false, true},
        PresetCase{"qrn3_remove_thinking", [](FilterOptions& o) { o.qrn3().remove_token("<|START_THINKING|>"); },
                   [] {
                     // Only START_THINKING goes; its END_THINKING partner stays in the table.
                     TokenTable t = kQrn3;
                     t.erase("<|START_THINKING|>");
                     return t;
                   }(),
                   M::GroundedAnswer, false, false, true}),
    [](const ::testing::TestParamInfo<PresetCase>& info) { return std::string(info.param.name); });

// Each loop iterates over copies of preset-built temporaries. The three qrn presets turn on four
// flags, while rag, multi_hop and search_query only right-trim.
TEST(FilterOptions, QuorinPresetsSetTheirFlags) {
  for (FilterOptions o : {FilterOptions().qrn3(), FilterOptions().qrn4(), FilterOptions().qrn5()}) {
    EXPECT_TRUE(o.right_trimmed && o.stream_tool_actions && o.expect_tool_call_id && o.qrn3_citations);
    EXPECT_FALSE(o.stream_non_grounded_answer || o.stream_processed_params || o.left_trimmed);
  }
  for (FilterOptions o : {FilterOptions().rag(), FilterOptions().multi_hop(), FilterOptions().search_query()}) {
    EXPECT_TRUE(o.right_trimmed);
    EXPECT_FALSE(o.stream_tool_actions || o.qrn3_citations);
  }
}

// On empty options no_tools has nothing to remove and sets no flush token. After qrn4 it drops the
// action pair and makes END_THINKING the flush token.
TEST(FilterOptions, NoToolsRemovesToolMarkupAndSetsTheFlushToken) {
  FilterOptions plain;
  plain.no_tools();
  EXPECT_TRUE(plain.token_map.empty());
  EXPECT_FALSE(plain.reasoning_flush_token.has_value());

  FilterOptions o;
  o.qrn4().no_tools();
  TokenTable expected = kQrn4;
  expected.erase("<|START_ACTION|>");
  expected.erase("<|END_ACTION|>");
  EXPECT_EQ(table_of(o), expected);
  EXPECT_EQ(o.reasoning_flush_token, "<|END_THINKING|>");

  // Without "<|END_THINKING|>" in the map an earlier flush token is kept.
  o.remove_token("<|END_THINKING|>").no_tools();
  EXPECT_EQ(o.reasoning_flush_token, "<|END_THINKING|>");
}

// The second with_inclusive_stops replaces {"a"} rather than appending to it. The presets applied
// afterwards clear none of the flags set earlier, including left_trimmed, which a preset alone
// leaves off. remove_token on an absent key is a no-op, so the size stays 6 + 2 = 8.
TEST(FilterOptions, StopListsAreReplacedAndFlagSettersOnlySet) {
  FilterOptions o;
  o.with_inclusive_stops({"a"}).with_inclusive_stops({"b"}).with_exclusive_stops({"x", "y"});
  EXPECT_EQ(o.inclusive_stops, std::vector<std::string>{"b"});
  EXPECT_EQ(o.exclusive_stops, (std::vector<std::string>{"x", "y"}));
  o.stream_non_grounded_answer_on().stream_tool_actions_on().stream_processed_params_on();
  o.with_left_trimmed().with_right_trimmed().with_chunk_size(7).qrn3().rag();
  EXPECT_TRUE(o.stream_non_grounded_answer && o.stream_tool_actions && o.stream_processed_params);
  EXPECT_TRUE(o.left_trimmed && o.right_trimmed);
  EXPECT_EQ(o.chunk_size, 7u);
  o.remove_token("not there");
  EXPECT_EQ(o.token_map.size(), kQrn3.size() + kRag.size());
}

// The filter was built before o changed, so "other" is plain text and the mode stays Plain. Output
// ends at STOP, and the space before it is kept because right trimming is off.
TEST(FilterOptions, FilterKeepsItsOwnCopy) {
  FilterOptions o;
  o.with_exclusive_stops({"STOP"});
  Filter filter(o);
  o.with_exclusive_stops({"other"}).start_in_answer();
  EXPECT_EQ(filter.write_decoded("a other STOP b").content, "a other ");
}

}  // namespace
}  // namespace tessil
