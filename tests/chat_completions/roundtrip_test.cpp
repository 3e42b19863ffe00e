// Round trip through the chat-completions layer, per format: a conversation in
// the chat-completions shape (tool calls, tool results, grounding documents,
// a cited answer) is read and rendered; its assistant turns are fed back
// through the stream adapter at random cuts, as if the model wrote them. The
// tool calls (name, arguments as JSON), the answer text and the citations
// must come back; the call ids the stream hands out must be read back by the
// next request as the same calls.
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_completions/chunk_log.hpp"
#include "tessil/chat_completions.hpp"
#include "unicode/utf8.hpp"

namespace tessil {
namespace {

using chat_test::accumulate;
using chat_test::Accumulated;

// The citation offsets in conversation() count characters, not bytes: "Zürich" is 0 to 6 although
// "ü" takes two UTF-8 bytes, and "sunny & warm" is 10 to 22 (12 characters). In bytes the span
// would begin at 11. The "&" must come back unescaped.
const char* kAnswer = "Zürich is sunny & warm, says the report.";

// The test reads this by position: messages[2] is the call turn and messages[5] is the cited
// answer. The arguments of call_wx are a JSON string and those of call_t are an object, so both
// forms are read. The weather result has two text parts, and only the first carries an "id".
Json conversation() {
  // Tool-call index 0 is the documents; call_wx is 1, call_t is 2.
  Json citations = Json::array({
      {{"start_index", 0}, {"end_index", 6}, {"text", "Zürich"}, {"is_thinking", false},
       {"sources", {{{"tool_call_index", 0}, {"tool_result_indices", {0}}}}}},
      {{"start_index", 10}, {"end_index", 22}, {"text", "sunny & warm"}, {"is_thinking", false},
       {"sources", {{{"tool_call_index", 1}, {"tool_result_indices", {0, 1}}},
                    {{"tool_call_index", 2}, {"tool_result_indices", {0}}}}}},
  });
  // The last message is a user turn, so each rendered prompt ends by waiting for a new assistant
  // turn.
  return {
      {"model", "quorin-test"},
      {"temperature", 0.2},
      {"documents", {{{"id", "doc-city"}, {"text", "Zürich is a city."}}}},
      {"tools",
       {{{"type", "function"},
         {"function", {{"name", "weather"}, {"description", "Weather now"},
                       {"parameters", {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}}}}}},
        {{"type", "function"},
         {"function", {{"name", "temperature"}, {"description", "Degrees"}, {"parameters", Json::object()}}}}}},
      {"messages",
       {{{"role", "system"}, {"content", "Be brief."}},
        {{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Weather in Zürich?"}}}}},
        {{"role", "assistant"},
         {"content", nullptr},
         {"reasoning_content", "I will look up the weather, then answer."},
         {"tool_calls",
          {{{"id", "call_wx"}, {"type", "function"},
            {"function", {{"name", "weather"}, {"arguments", R"({"city": "Zürich", "units": ["C", 1, true, null]})"}}}},
           {{"id", "call_t"}, {"type", "function"},
            // An object, as many clients send it.
            {"function", {{"name", "temperature"}, {"arguments", {{"city", "Zürich"}, {"deep", {{"a", {1, 2}}}}}}}}}}}},
        {{"role", "tool"}, {"tool_call_id", "call_wx"},
         {"content", {{{"type", "text"}, {"text", R"({"id": "wx-1", "sky": "sunny"})"}},
                      {{"type", "text"}, {"text", "warm"}}}}},
        {{"role", "tool"}, {"tool_call_id", "call_t"}, {"content", R"({"id": "t-1", "celsius": 21})"}},
        {{"role", "assistant"}, {"content", kAnswer}, {"citations", citations}},
        {{"role", "user"}, {"content", "Thanks. And tomorrow?"}}}},
  };
}

// Collects the text between each chatbot-turn opener and the next end-of-turn marker, in prompt
// order.
std::vector<std::string> chatbot_turns(const std::string& prompt) {
  const std::string open = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>";
  const std::string close = "<|END_OF_TURN_TOKEN|>";
  std::vector<std::string> turns;
  // Each new search starts one byte past the last opener, so every opener is found, including one
  // that sits inside an earlier turn's span.
  for (auto at = prompt.find(open); at != std::string::npos; at = prompt.find(open, at + 1)) {
    const auto begin = at + open.size();
    const auto end = prompt.find(close, begin);
    // An opener with no close after it ends the scan. A trailing generation prompt that is left
    // open is therefore not returned as a turn.
    if (end == std::string::npos) break;
    turns.push_back(prompt.substr(begin, end - begin));
  }
  return turns;
}

// Cuts the text into non-empty pieces of 1 to 9 bytes, chosen at random. Each cut moves forward to
// a UTF-8 character boundary, so no piece splits a character. For example, in "Zü", a cut of 1
// from offset 1 lands inside "ü" at byte 2, so it moves to 3 and the piece is "ü".
std::vector<std::string> random_tokens(const std::string& text, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> length(1, 9);
  std::vector<std::string> tokens;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + length(rng));
    while (end < text.size() && !utf8::is_char_boundary(text, end)) ++end;
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

// Feeds each token to a fresh stream with a fixed id, created time and seed, keeping every chunk
// each write returns in order. The finishing chunk goes last. All chunks are logged, copied to
// `kept` when it is given, and folded into one Accumulated result.
Accumulated stream(const ChatRequest& request, const std::vector<std::string>& tokens,
                   std::vector<Json>* kept = nullptr) {
  ChatCompletionStream s(request, {.id = "chatcmpl-test", .model = "", .created = 1, .seed = 7});
  std::vector<Json> chunks;
  for (const std::string& t : tokens)
    for (Json& c : s.write(t)) chunks.push_back(std::move(c));
  // The usage is 10 prompt tokens and 5 completion tokens, which is why the test expects
  // total_tokens to be 15.
  chunks.push_back(s.finish(false, ChatUsage{10, 5}));
  chat_test::log_stream(chunks);
  if (kept) *kept = chunks;
  return accumulate(chunks);
}

// A read failure is recorded as a non-fatal failure showing the error text. A default ChatRequest
// is returned so that the caller keeps running.
ChatRequest read(const Json& request, ChatFormat format) {
  auto r = read_chat_request(request, format);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(*r) : ChatRequest{};
}

TEST(ChatRoundTrip, EveryFormatGivesBackCallsAnswerAndCitations) {
  const Json original = conversation();
  const Json& calls = original["messages"][2]["tool_calls"];
  // The same conversation must round trip through each of the three formats.
  for (ChatFormat format : {ChatFormat::Qrn3, ChatFormat::Qrn4, ChatFormat::Qrn5}) {
    SCOPED_TRACE(std::string(to_string(format)));
    const ChatRequest request = read(original, format);
    EXPECT_EQ(request.model, "quorin-test");
    // Only "model" and "temperature" may land in the generation settings. The documents, tools and
    // messages must be taken out.
    EXPECT_EQ(request.generation, (Json{{"model", "quorin-test"}, {"temperature", 0.2}}));
    auto prompt = render_chat_request(request);
    ASSERT_TRUE(prompt.ok()) << prompt.error().display();
    // Some templates present the documents as a call turn of their own: the
    // conversation's turns are the last two.
    auto turns = chatbot_turns(*prompt);
    ASSERT_GE(turns.size(), 2u) << *prompt;
    turns.erase(turns.begin(), turns.end() - 2);

    // The generator is reseeded for each format, so every format sees the same cuts. Split 0 feeds
    // each turn as a single token, and splits 1 to 11 use random cuts.
    std::mt19937 rng(42);
    for (int split = 0; split < 12; ++split) {
      SCOPED_TRACE("split " + std::to_string(split));
      const auto cut = [&](const std::string& t) {
        return split == 0 ? std::vector<std::string>{t} : random_tokens(t, rng);
      };
      std::vector<Json> chunks;
      const Accumulated call_turn = stream(request, cut(turns[0]), &chunks);
      EXPECT_EQ(call_turn.role, "assistant");
      EXPECT_EQ(call_turn.reasoning, "I will look up the weather, then answer.");
      EXPECT_EQ(call_turn.content, "");
      EXPECT_EQ(call_turn.finish_reason, "tool_calls");
      EXPECT_EQ(call_turn.usage, (Json{{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}));
      ASSERT_EQ(call_turn.calls.size(), 2u) << turns[0];
      std::set<std::string> ids;
      // The stream's call indices 0 and 1 must follow the order of the original tool_calls.
      for (std::uint64_t i = 0; i < 2; ++i) {
        const chat_test::Call& c = call_turn.calls.at(i);
        EXPECT_EQ(c.name, calls[i]["function"]["name"]);
        const Json& given = calls[i]["function"]["arguments"];
        // Arguments are compared as parsed JSON. The string form of call_wx and the object form of
        // call_t therefore match by value, whatever the spacing in the streamed text.
        EXPECT_EQ(Json::parse(c.arguments), given.is_string() ? Json::parse(given.get<std::string>()) : given);
        EXPECT_EQ(c.type, "function");
        EXPECT_EQ(c.id_deltas, 1);  // the id is given once and stays
        EXPECT_TRUE(c.id.starts_with("call_")) << c.id;
        ids.insert(c.id);
      }
      // Two distinct ids in the set means the stream gave each call its own id.
      EXPECT_EQ(ids.size(), 2u);

      const Accumulated answer = stream(request, cut(turns[1]));
      EXPECT_EQ(answer.content, kAnswer);
      EXPECT_TRUE(answer.calls.empty());
      EXPECT_EQ(answer.finish_reason, "stop");
      ASSERT_EQ(answer.citations.size(), 2u);
      // The offsets must match the character-based ones in conversation(), even after the answer
      // was cut at random byte positions.
      const Json& want = original["messages"][5]["citations"];
      for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(answer.citations[c]["start_index"], want[c]["start_index"]);
        EXPECT_EQ(answer.citations[c]["end_index"], want[c]["end_index"]);
        EXPECT_EQ(answer.citations[c]["text"], want[c]["text"]);
      }
      // Sources carry the caller's ids: the documents' ids and results' ids.
      EXPECT_EQ(answer.citations[0]["sources"][0]["document_ids"], Json::array({"doc-city"}));
      EXPECT_FALSE(answer.citations[0]["sources"][0].contains("tool_call_id"));
      const Json& second = answer.citations[1]["sources"];
      ASSERT_EQ(second.size(), 2u);
      EXPECT_EQ(second[0]["tool_call_id"], "call_wx");
      // The second result cited has no id: only the first is listed.
      EXPECT_EQ(second[0]["document_ids"], Json::array({"wx-1"}));
      EXPECT_EQ(second[1]["tool_call_id"], "call_t");
      EXPECT_EQ(second[1]["document_ids"], Json::array({"t-1"}));

      // The next request carries the streamed calls and their results back:
      // the ids map to new prompt indices and the calls render again.
      Json next = original;
      // Rebuilds the streamed calls as a client would send them back, with the arguments as the
      // streamed string.
      Json streamed_calls = Json::array();
      for (const auto& [index, c] : call_turn.calls)
        streamed_calls.push_back({{"id", c.id}, {"type", c.type},
                                  {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
      next["messages"].push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", streamed_calls}});
      // The results are appended in reverse call order, so the mapping below cannot rely on result
      // order.
      next["messages"].push_back({{"role", "tool"}, {"tool_call_id", call_turn.calls.at(1).id}, {"content", "22"}});
      next["messages"].push_back({{"role", "tool"}, {"tool_call_id", call_turn.calls.at(0).id}, {"content", "rain"}});
      const ChatRequest again = read(next, format);
      // The documents and the two original calls hold indices 0 to 2, so the streamed calls take 3
      // and 4 in call-turn order, whatever order their results arrive in.
      EXPECT_EQ(again.tool_call_ids.index_by_id.at(call_turn.calls.at(0).id), 3u);
      EXPECT_EQ(again.tool_call_ids.index_by_id.at(call_turn.calls.at(1).id), 4u);
      // The mapping also works backwards, from an index to the id the stream handed out.
      EXPECT_EQ(*again.tool_call_ids.id_of(4), call_turn.calls.at(1).id);
      auto again_prompt = render_chat_request(again);
      ASSERT_TRUE(again_prompt.ok()) << again_prompt.error().display();
      const auto again_turns = chatbot_turns(*again_prompt);
      ASSERT_GE(again_turns.size(), 3u);
      // The last closed chatbot turn of the new prompt is the re-rendered call turn. It is
      // replayed whole, in one token.
      const Accumulated replay = stream(again, {again_turns.back()});
      ASSERT_EQ(replay.calls.size(), 2u);
      for (std::uint64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(replay.calls.at(i).name, call_turn.calls.at(i).name);
        EXPECT_EQ(Json::parse(replay.calls.at(i).arguments), Json::parse(call_turn.calls.at(i).arguments));
      }
      // Stops the whole test, including the formats not yet run, after the first split with a
      // failure. Without this, the same fault would be reported up to 12 times per format.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tessil
