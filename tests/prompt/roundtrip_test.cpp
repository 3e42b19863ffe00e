// Round trip: what a prompt template teaches the model must be what the
// output filter reads back. For each format, an assistant turn with tool calls
// and a cited answer are rendered into the prompt; the rendered assistant
// turns are then fed back as if the model had written them, token by token at
// random (seeded) split points, through the filter configured for that format.
// The tool names, the arguments (compared as JSON), the plan, the answer text
// and the citations must come back unchanged.
//
// What cannot round-trip by design, and is therefore kept out of the values:
// - The caller's tool-call ids: prompts carry the library's own numbering
//   ("0", "1", ...), never the caller's ids.
// - Text holding one of the format's special tokens (e.g. "<|END_ACTION|>",
//   "</vorl:tool_calls>"): the filter acts on the token wherever it appears.
// - In "qrn5" and "qrn5-no-escape", string values are written raw, so a value
//   holding the closing tag of its element ("</vorl:value>",
//   "</vorl:tool_param>") ends the value early.
// - In "qrn5", a key that holds the text `type="` is misread: attributes are
//   found by a plain substring search.
// - Answer text with trailing white space: the Quorin presets trim it.
// And one value comes back in another spelling by design: in the JSON action
// lists of qrn3 and qrn4 the tool name sits inside a JSON string, and the
// action parser hands it over as written there, escape sequences included.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessil/filter.hpp"
#include "tessil/render.hpp"
#include "json/json_text.hpp"
#include "unicode/utf8.hpp"

namespace tessil {
namespace {

// Arguments with every kind of JSON value, and strings with quotes, markup
// characters, entities, line feeds, tabs and non-ASCII text.
const char* kArguments = R"({
  "query": "say \"hi\" to <b>Zoë</b> & co.\nsecond line\twith tab; &lt; stays text; 1 < 2 > 0; <|x|> and |> too",
  "count": 3, "negative": -17, "big": 9007199254740993, "ratio": 0.25, "tiny": 1e-7,
  "flag": true, "off": false, "nothing": null, "empty": "", "spaces": "  padded  ",
  "nested": {"list": [1, "two", {"three": [true, null, 2.5]}], "empty_map": {}, "empty_list": []},
  "key \"with\" <odd> & chars": "ünïcödé ✓ 日本語"
})";

const char* kSecondArguments = R"({"city": "Zürich"})";

// The cited answer: spans in the middle, at the start, at the end, and two
// touching spans.
const char* kAnswer = "Zürich is sunny & warm (21 °C), says 1 < 2. Rome too.";

struct Expected {
  std::vector<std::pair<std::string, Json>> calls;  // name, arguments
  std::string plan;
  std::string answer;
  std::vector<FilterCitation> citations;
};

FilterCitation citation(std::uint64_t start, std::uint64_t end, std::string text,
                        std::vector<Source> sources) {
  FilterCitation c;
  c.start_index = start;
  c.end_index = end;
  c.text = std::move(text);
  c.sources = std::move(sources);
  return c;
}

Source source(std::uint64_t call, std::vector<std::uint64_t> results) {
  Source s;
  s.tool_call_index = call;
  s.tool_result_indices = std::move(results);
  return s;
}

Expected expected() {
  Expected e;
  e.calls = {{"lookup \"weather\" <&>", Json::parse(kArguments)}, {"lookup", Json::parse(kSecondArguments)}};
  e.plan = "I will look up the weather, then answer.";
  e.answer = kAnswer;
  e.citations = {citation(0, 6, "Zürich", {source(0, {0})}),
                 citation(10, 22, "sunny & warm", {source(0, {0, 1}), source(1, {0})}),
                 citation(22, 30, " (21 °C)", {source(1, {0})}),
                 citation(44, 52, "Rome too", {source(1, {0})})};
  return e;
}

// The request: the user asks, the model calls two tools (with a plan), the
// results come back, the model answers with citations, the user thanks it.
Json request() {
  const Expected e = expected();
  Json calls = Json::array();
  for (std::size_t i = 0; i < e.calls.size(); ++i)
    calls.push_back({{"id", "caller-id-" + std::to_string(i)},
                     {"name", e.calls[i].first},
                     {"parameters", e.calls[i].second.dump()}});
  Json citations = Json::array();
  for (const FilterCitation& c : e.citations) {
    Json sources = Json::array();
    for (const Source& s : c.sources)
      sources.push_back({{"tool_call_index", s.tool_call_index}, {"tool_result_indices", s.tool_result_indices}});
    citations.push_back({{"start_index", c.start_index}, {"end_index", c.end_index}, {"text", c.text},
                         {"sources", sources}, {"is_thinking", false}});
  }
  const auto text = [](const std::string& t) { return Json{{"type", "text"}, {"text", t}}; };
  return {
      {"messages",
       {{{"role", "user"}, {"content", {text("Weather?")}}},
        {{"role", "chatbot"}, {"content", {text(e.plan)}}, {"tool_calls", calls}},
        {{"role", "tool"}, {"tool_call_id", "caller-id-0"}, {"content", {text("sunny"), text("warm")}}},
        {{"role", "tool"}, {"tool_call_id", "caller-id-1"}, {"content", {text("21 °C")}}},
        {{"role", "chatbot"}, {"content", {text(e.answer)}}, {"citations", citations}},
        {{"role", "user"}, {"content", {text("Thanks")}}}}},
      {"available_tools",
       {{{"name", e.calls[0].first}, {"description", "Weather"}, {"parameters", Json::object()}},
        {{"name", "lookup"}, {"description", "Weather"}, {"parameters", Json::object()}}}},
  };
}

struct Format {
  std::string name;  // the template id
  int operation;     // 3, 4 or 5
  FilterOptions options;
};

std::vector<Format> formats() {
  std::vector<Format> out;
  for (const char* id : {"qrn3-v1", "qrn3-v2", "qrn3-v3"}) out.push_back({id, 3, FilterOptions().qrn3()});
  for (const char* id : {"qrn4-v1", "qrn4-v2", "qrn4_hf"}) out.push_back({id, 4, FilterOptions().qrn4()});
  out.push_back({"qrn5", 5, FilterOptions().qrn5()});
  out.push_back({"qrn5-no-escape", 5, FilterOptions().qrn5().vorl_nested_xml_enabled(false)});
  out.push_back({"qrn5-strict", 5,
                 FilterOptions().qrn5().vorl_nested_xml_enabled(false).vorl_decode_xml_text_enabled(true)});
  return out;
}

std::string render(const Format& f) {
  Json options = request();
  options["template_id"] = f.name;
  Result<std::string, TessilError> out = std::string();
  if (f.operation == 3) {
    options["use_jinja"] = true;
    auto read = read_render_qrn3_options(options);
    if (!read) return "<read error " + read.error().display() + ">";
    out = render_qrn3(*read);
  } else {
    if (f.operation == 4) options["use_jinja"] = true;
    auto read = read_render_qrn4_options(options);
    if (!read) return "<read error " + read.error().display() + ">";
    out = f.operation == 4 ? render_qrn4(*read) : render_qrn5(*read);
  }
  return out.ok() ? *out : "<render error " + out.error().display() + ">";
}

// The chatbot turns of a prompt, without their opening and closing tokens:
// exactly what the model would have written after the turn opening.
std::vector<std::string> chatbot_turns(const std::string& prompt) {
  const std::string open = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";
  const std::string close = "<|END_OF_TURN_TOKEN|>";
  std::vector<std::string> turns;
  for (auto at = prompt.find(open); at != std::string::npos; at = prompt.find(open, at + 1)) {
    const auto begin = at + open.size();
    const auto end = prompt.find(close, begin);
    if (end == std::string::npos) break;  // the generation prompt
    turns.push_back(prompt.substr(begin, end - begin));
  }
  return turns;
}

// Cuts `text` into tokens of 1 to 12 bytes at random character boundaries.
std::vector<std::string> random_tokens(const std::string& text, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> length(1, 12);
  std::vector<std::string> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + length(rng));
    while (end < text.size() && !utf8::is_char_boundary(text, end)) ++end;
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

struct Readback {
  std::string content;
  std::string reasoning;
  std::map<std::uint64_t, AccumulatedToolCall> calls;
  std::vector<FilterCitation> citations;

  void add(const FilterAggregatedResult& r) {
    if (r.content) content += *r.content;
    if (r.reasoning) reasoning += *r.reasoning;
    for (const AccumulatedToolCall& c : r.tool_calls) {
      AccumulatedToolCall& into = calls[c.index];
      into.index = c.index;
      into.id += c.id;
      into.name += c.name;
      into.arguments += c.arguments;
    }
    citations.insert(citations.end(), r.citations.begin(), r.citations.end());
  }
};

Readback feed(const FilterOptions& options, const std::vector<std::string>& tokens) {
  Filter filter(options);
  Readback back;
  for (const std::string& token : tokens) back.add(filter.write_decoded(token));
  back.add(filter.flush_partials());
  return back;
}

TEST(RoundTrip, ToolCallsAndCitedAnswersComeBackThroughTheFilter) {
  const Expected e = expected();
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    const std::string prompt = render(f);
    const std::vector<std::string> turns = chatbot_turns(prompt);
    ASSERT_EQ(turns.size(), 2u) << prompt;
    const std::string& call_turn = turns[0];
    const std::string& answer_turn = turns[1];

    std::mt19937 rng(20240611);
    for (int split = 0; split < 25; ++split) {
      SCOPED_TRACE("split " + std::to_string(split));
      // Once whole, then at random points.
      const auto call_tokens = split == 0 ? std::vector<std::string>{call_turn} : random_tokens(call_turn, rng);
      const Readback calls = feed(f.options, call_tokens);
      ASSERT_EQ(calls.calls.size(), e.calls.size()) << call_turn;
      std::size_t i = 0;
      for (const auto& [index, call] : calls.calls) {
        EXPECT_EQ(call.id, std::to_string(i));
        const std::string& name = e.calls[i].first;
        EXPECT_EQ(call.name, f.operation == 5 ? name : json::json_escape_inner(name));
        const Json arguments = Json::parse(call.arguments, nullptr, false);
        ASSERT_FALSE(arguments.is_discarded()) << call.arguments;
        EXPECT_EQ(arguments, e.calls[i].second) << call.arguments;
        ++i;
      }
      EXPECT_EQ(calls.reasoning, e.plan);
      EXPECT_EQ(calls.content, "");

      const auto answer_tokens =
          split == 0 ? std::vector<std::string>{answer_turn} : random_tokens(answer_turn, rng);
      const Readback answer = feed(f.options, answer_tokens);
      EXPECT_EQ(answer.content, e.answer) << answer_turn;
      // qrn3-v3 gives turns without thinking of their own a default plan.
      EXPECT_EQ(answer.reasoning, f.name == "qrn3-v3" ? "I will assist the user with their request." : "");
      EXPECT_TRUE(answer.calls.empty());
      ASSERT_EQ(answer.citations.size(), e.citations.size()) << answer_turn;
      for (std::size_t c = 0; c < e.citations.size(); ++c) {
        EXPECT_EQ(answer.citations[c].start_index, e.citations[c].start_index);
        EXPECT_EQ(answer.citations[c].end_index, e.citations[c].end_index);
        EXPECT_EQ(answer.citations[c].text, e.citations[c].text);
        EXPECT_EQ(answer.citations[c].sources, e.citations[c].sources);
        EXPECT_FALSE(answer.citations[c].is_thinking);
      }
      if (HasFailure()) return;  // one broken split says enough
    }
  }
}

}  // namespace
}  // namespace tessil
