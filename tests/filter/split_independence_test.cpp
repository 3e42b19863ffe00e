// Where the tokens are cut must not change what a stream yields.
//
// For every preset and tool-call format, a table of model outputs is fed once
// as a single write and then as seeded random cuts into tokens (on character
// boundaries), each followed by flush_partials. The results of all calls,
// aggregated per field, must be equal: content and reasoning joined, tool
// calls merged per index as aggregate merges them, citations and search
// queries in order. Two results depend on the cut by design and are compared
// modulo their rule, named where it applies:
//   - search-query separators: a separator's step (the index step and the
//     left trim of the next query) comes before the text in front of it is
//     processed, so fragments of one write may carry the next query's index
//     and lose white space that a cut before the separator keeps; the query
//     texts are compared joined, without indices and white space (fragments
//     are never merged, so their number varies anyway);
//   - the reasoning flush token (no_tools): what the write that holds the
//     token still holds back after processing goes out verbatim, so white
//     space at the end of the answer comes out only when it arrived in that
//     write; content is compared without trailing white space;
//   - parameter streaming of JSON actions drops white space that ends a
//     published piece; parameter values are compared without white space.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "filter_test_util.hpp"
#include "tessil/filter.hpp"
#include "unicode/utf8.hpp"

namespace tessil {
namespace {

using Strings = std::vector<std::string>;

enum class Rule { None, SearchQueryIndexStep, VerbatimFlush, ProcessedJsonWhiteSpace };

struct Preset {
  const char* name;
  FilterOptions options;
  Strings outputs;
  Rule rule = Rule::None;
};

struct Summary {
  std::string content;
  std::string reasoning;
  std::map<std::uint64_t, AccumulatedToolCall> tool_calls;
  std::vector<FilterCitation> citations;
  std::vector<SearchQueryDelta> search_queries;
  std::string search_text;
};

std::string without_white_space(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
  return out;
}

Summary summarize(const std::vector<FilterAggregatedResult>& results, Rule rule) {
  Summary s;
  for (const auto& r : results) {
    s.content += r.content.value_or("");
    s.reasoning += r.reasoning.value_or("");
    for (const auto& t : r.tool_calls) {
      auto& c = s.tool_calls[t.index];
      c.index = t.index;
      if (!t.id.empty()) c.id = t.id;
      if (!t.name.empty()) c.name = t.name;
      c.arguments += t.arguments;
      for (const auto& p : t.processed_params) {
        if (!c.processed_params.empty() && c.processed_params.back().name == p.name)
          c.processed_params.back().value_delta += p.value_delta;
        else
          c.processed_params.push_back(p);
      }
    }
    s.citations.insert(s.citations.end(), r.citations.begin(), r.citations.end());
    for (const auto& q : r.search_queries) {
      s.search_text += rule == Rule::SearchQueryIndexStep ? without_white_space(q.text) : q.text;
      if (rule != Rule::SearchQueryIndexStep) s.search_queries.push_back(q);
    }
  }
  if (rule == Rule::VerbatimFlush) s.content.erase(s.content.find_last_not_of(" \t\n") + 1);
  if (rule == Rule::ProcessedJsonWhiteSpace) {
    for (auto& [index, call] : s.tool_calls)
      for (auto& p : call.processed_params) p.value_delta = without_white_space(p.value_delta);
  }
  return s;
}

void expect_same(const Summary& want, const Summary& got) {
  EXPECT_EQ(got.content, want.content);
  EXPECT_EQ(got.reasoning, want.reasoning);
  EXPECT_EQ(got.tool_calls, want.tool_calls);
  EXPECT_EQ(got.citations, want.citations);
  EXPECT_EQ(got.search_queries, want.search_queries);
  EXPECT_EQ(got.search_text, want.search_text);
}

Strings random_cut(const std::string& text, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> size(0, 12);
  Strings tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.size(), pos + size(rng));
    while (!utf8::is_char_boundary(text, end)) ++end;
    tokens.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return tokens;
}

FilterOptions processed(FilterOptions o) { return o.stream_processed_params_on(); }

const std::string kJsonActions =
    "[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", \"parameters\": {\"query\": \"a \\\"b\\\" \\u00e9\", "
    "\"n\": 3}}, {\"tool_call_id\": \"1\", \"tool_name\": \"calc\", \"parameters\": {\"x\": [1, {\"y\": null}]}}]";
const std::string kNestedCalls =
    "<vorl:tool_call id=\"0\" name=\"search\"><vorl:value name=\"query\" type=\"raw\">weather &amp; \"sun\"\n"
    "</vorl:value><vorl:value name=\"filters\" type=\"dict\"><vorl:value name=\"limit\" type=\"json\">5"
    "</vorl:value><vorl:value name=\"tags\" type=\"list\"><vorl:value type=\"raw\">a</vorl:value></vorl:value>"
    "</vorl:value></vorl:tool_call>\n<vorl:tool_call id=\"1\" name=\"none\"></vorl:tool_call>";
const std::string kFlatCalls =
    "<vorl:tool_call id=\"0\" name=\"search\"><vorl:tool_param name=\"query\">a &lt; b &amp; \"c\"</vorl:tool_param>"
    "<vorl:tool_param name=\"limit\" string=\"false\">5</vorl:tool_param></vorl:tool_call>\n"
    "<vorl:tool_call id=\"1\" name=\"none\"></vorl:tool_call>";

std::vector<Preset> presets() {
  const FilterOptions qrn3 = FilterOptions().qrn3(), qrn4 = FilterOptions().qrn4(), qrn5 = FilterOptions().qrn5();
  const Strings qrn3_outputs = {
      "<|START_RESPONSE|>The sky is <co>blue</co: 0:[1,2]> today, <co>tr\xC3\xA8s</co: 1:[0]> nice.  \n"
      "<|END_RESPONSE|> ignored",
      "<|START_THINKING|>I will look it up.  <|END_THINKING|><|START_ACTION|>" + kJsonActions + "<|END_ACTION|>",
      "Direct answer with <co>an open citation",
  };
  const Strings qrn4_outputs = {
      "Thinking about <co>it</co: 0:[0]>.  <|END_THINKING|><|START_RESPONSE|>Answer: 42, <co>cited</co: 0:[1]>."
      "<|END_RESPONSE|>",
      "plan\n<|END_THINKING|><|START_ACTION|>" + kJsonActions + "<|END_ACTION|>",
      "only thinking, cut off <co>mid",
  };
  const Strings vorl_prefix = {"<|START_THINKING|>Plan.  <|END_THINKING|><vorl:tool_calls>"};
  std::vector<Preset> out = {
      {"qrn3", qrn3, qrn3_outputs},
      {"qrn3 processed", processed(qrn3), qrn3_outputs, Rule::ProcessedJsonWhiteSpace},
      {"qrn4", qrn4, qrn4_outputs},
      {"qrn4 processed", processed(qrn4), qrn4_outputs, Rule::ProcessedJsonWhiteSpace},
      {"qrn5 nested",
       qrn5,
       {"Plan.  <|END_THINKING|><vorl:tool_calls>" + kNestedCalls + "</vorl:tool_calls>",
        "Plan.<|END_THINKING|>It is <co>sunny</co: 0:[0]> in \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7.  "}},
      {"qrn5 nested processed", processed(qrn5), {vorl_prefix[0] + kNestedCalls + "</vorl:tool_calls>"}},
      {"qrn5 flat", FilterOptions(qrn5).vorl_nested_xml_enabled(false),
       {vorl_prefix[0] + kFlatCalls + "</vorl:tool_calls>"}},
      {"qrn5 flat decoded", FilterOptions(qrn5).vorl_nested_xml_enabled(false).vorl_decode_xml_text_enabled(true),
       {vorl_prefix[0] + kFlatCalls + "</vorl:tool_calls>"}},
      {"qrn5 flat processed", processed(FilterOptions(qrn5).vorl_nested_xml_enabled(false)),
       {vorl_prefix[0] + kFlatCalls + "</vorl:tool_calls>"}},
      {"rag",
       FilterOptions().rag(),
       {"Preamble. Answer: not grounded. Grounded answer: The <co: 0>sky</co: 0,1> is blue. Answer: still text.  "}},
      {"rag streaming non-grounded", FilterOptions().rag().stream_non_grounded_answer_on(),
       {"Answer: plain  words. Grounded answer: <co: 1>x</co: 1> y"}},
      {"multi_hop",
       FilterOptions().multi_hop().stream_tool_actions_on(),
       {"Plan: I will search.\nAction: ```json\n" + kJsonActions +
        "\n```\nRelevant Documents: 0\nCited Documents: 0\nGrounded answer: It is <co: 0>sunny</co: 0>."}},
      {"search_query", FilterOptions().search_query(), {"Search: q1|||q2\nq3 \xC3\xA9|||\n|||q4"},
       Rule::SearchQueryIndexStep},
      {"no_tools", FilterOptions().qrn4().no_tools(),
       {"thinking  <|END_THINKING|>The answer, <co>cited</co: 0:[0]>.  \n", "<|START_ACTION|>not a tool"},
       Rule::VerbatimFlush},
      // Stops behind everything a write may hold: text of every mode in front
      // of them, an "Answer:" heading before them in the same write.
      {"stops",
       FilterOptions().qrn4().with_exclusive_stops({"<STOP>"}),
       {"think <STOP> more", "x<|END_THINKING|>a <co>b</co: 0:[1]>  <STOP>c",
        "x<|END_THINKING|><|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"t\"<STOP>"}},
      {"rag stops", FilterOptions().rag().with_exclusive_stops({"<END>"}),
       {"Grounded answer: x Answer: y <END> z", "Answer: secret <END>", "ignored <END>"}},
      {"inclusive stops",
       FilterOptions().qrn4().with_inclusive_stops({"<STOP>"}),
       {"think  <STOP> more", "x<|END_THINKING|>a <co>b</co: 0:[1]> <co>open  <STOP>c",
        "x<|END_THINKING|><|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"t\"<STOP>"}},
      {"rag inclusive stops", FilterOptions().rag().with_inclusive_stops({"<END>"}),
       {"Grounded answer: x Answer: y  <END> z", "Answer: secret <END>", "ignored <END>"}},
  };
  return out;
}

TEST(SplitIndependence, EveryPresetAndFormatGivesTheSameResultsForAnyCut) {
  std::mt19937 rng(20261213);
  for (const Preset& preset : presets()) {
    SCOPED_TRACE(preset.name);
    for (const std::string& output : preset.outputs) {
      SCOPED_TRACE(output);
      const Summary whole = summarize(testing::run_writes(preset.options, {output}, true), preset.rule);
      for (int cut = 0; cut < 40; ++cut) {
        const Strings tokens = random_cut(output, rng);
        SCOPED_TRACE(::testing::PrintToString(tokens));
        expect_same(whole, summarize(testing::run_writes(preset.options, tokens, true), preset.rule));
        if (::testing::Test::HasFailure()) return;  // one cut's report is enough
      }
    }
  }
}

}  // namespace
}  // namespace tessil
