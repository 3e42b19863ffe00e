// The stream adapter's chunk sequence and the whole-output form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_completions/chunk_log.hpp"
#include "tessil/chat_completions.hpp"

namespace tessil {
namespace {

using chat_test::accumulate;

// Adds one user message and model "m" to `extra`, overwriting any such keys, so each test passes
// only the keys it exercises.
ChatRequest request(ChatFormat format, Json extra = Json::object()) {
  extra["messages"] = Json::array({{{"role", "user"}, {"content", "hi"}}});
  extra["model"] = "m";
  auto r = read_chat_request(extra, format);
  EXPECT_TRUE(r.ok());
  return std::move(*r);
}

// Feeds the tokens in order, keeps every chunk each write returns, appends the finish chunk
// (finish(true) reports "length") and logs the whole sequence for the Node check.
std::vector<Json> run(ChatCompletionStream& s, const std::vector<std::string>& tokens, bool limit = false) {
  std::vector<Json> chunks;
  for (const std::string& t : tokens)
    for (Json& c : s.write(t)) chunks.push_back(std::move(c));
  chunks.push_back(s.finish(limit));
  chat_test::log_stream(chunks);
  return chunks;
}

// Qrn4 output with thinking "plan" and two tool calls whose model ids are "0" and "1"; the second
// has empty parameters.
const char* kAction =
    "<|START_THINKING|>plan<|END_THINKING|><|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", "
    "\"parameters\": {\"q\": \"a b\"}}, {\"tool_call_id\": \"1\", \"tool_name\": \"open\", \"parameters\": {}}]"
    "<|END_ACTION|>";

TEST(ChatCompletionStream, ToolCallDeltasCarryIdTypeAndNameOnceThenArguments) {
  // The settings model is empty, and the chunks checked below carry the request's model "m".
  ChatCompletionStream s(request(ChatFormat::Qrn4), {.id = "chatcmpl-x", .model = "", .created = 5, .seed = 1});
  std::vector<std::string> tokens;
  // Three-byte tokens split the markers across writes, so the stream has to hold partial markers
  // back.
  for (std::size_t i = 0; i < std::string(kAction).size(); i += 3) tokens.push_back(std::string(kAction).substr(i, 3));
  const std::vector<Json> chunks = run(s, tokens);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0]["id"], "chatcmpl-x");
  EXPECT_EQ(chunks[0]["model"], "m");
  EXPECT_EQ(chunks[0]["created"], 5);
  int announcements = 0;
  // Each tool-call delta either announces a call (id, type "function") or carries only non-empty
  // argument text without a name; two calls give exactly two announcements.
  for (const Json& c : chunks)
    for (const Json& t : c["choices"][0]["delta"].value("tool_calls", Json::array())) {
      if (!t.contains("id")) {
        EXPECT_FALSE(t["function"].contains("name")) << t;
        EXPECT_FALSE(t["function"]["arguments"].get<std::string>().empty());
        continue;
      }
      ++announcements;
      EXPECT_EQ(t["type"], "function");
    }
  EXPECT_EQ(announcements, 2);
  const auto a = accumulate(chunks);
  EXPECT_EQ(a.reasoning, "plan");
  EXPECT_EQ(a.calls.at(0).name, "search");
  EXPECT_EQ(Json::parse(a.calls.at(0).arguments), (Json{{"q", "a b"}}));
  EXPECT_EQ(a.calls.at(1).name, "open");
  EXPECT_EQ(a.calls.at(1).arguments, "{}");  // no parameters: still JSON
  EXPECT_EQ(a.finish_reason, "tool_calls");
  // issued_calls pairs the model's tool_call_id with the id sent to the client; the second call's
  // client id must match the accumulated one.
  const auto issued = s.issued_calls();
  ASSERT_EQ(issued.size(), 2u);
  EXPECT_EQ(issued[1].model_id, "1");
  EXPECT_EQ(issued[1].call_id, a.calls.at(1).id);
}

TEST(ChatCompletionStream, RoleFirstStopsAndFinishReasons) {
  // Writes that release nothing give no chunk; the first chunk has the role.
  ChatCompletionStream s(request(ChatFormat::Qrn3, {{"stop", "STOP"}}));
  // A partial start marker releases nothing, so no chunk is produced.
  EXPECT_TRUE(s.write("<|START_RESP").empty());
  auto first = s.write("ONSE|>Hello");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["choices"][0]["delta"], (Json{{"role", "assistant"}, {"content", "Hello"}}));
  // The stop sequence cuts the content: " there" is released and everything from "STOP" on is
  // dropped.
  auto second = s.write(" there STOP ignored");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["choices"][0]["delta"], (Json{{"content", " there"}}));
  EXPECT_TRUE(second[0]["id"].get<std::string>().starts_with("chatcmpl-"));
  EXPECT_EQ(second[0]["id"], first[0]["id"]);
  // finish(true) reports "length" with an empty delta; usage total is 3 + 4 = 7.
  const Json last = s.finish(true, ChatUsage{3, 4});
  EXPECT_EQ(last["choices"][0]["finish_reason"], "length");
  EXPECT_EQ(last["choices"][0]["delta"], Json::object());
  EXPECT_EQ(last["usage"]["total_tokens"], 7);
  chat_test::log_stream({first[0], second[0], last});
  // After the end: nothing more, and the same reason again.
  EXPECT_TRUE(s.write("more").empty());
  // After the end, writes give nothing and finish repeats the same reason.
  EXPECT_EQ(s.finish()["choices"][0]["finish_reason"], "length");

  // A stream that produced nothing still ends with the role.
  ChatCompletionStream empty(request(ChatFormat::Qrn5));
  // No writes at all: the single finish chunk still carries the role, reason "stop", and no usage
  // since none was given.
  const Json only = empty.finish();
  EXPECT_EQ(only["choices"][0]["delta"], (Json{{"role", "assistant"}}));
  EXPECT_EQ(only["choices"][0]["finish_reason"], "stop");
  EXPECT_FALSE(only.contains("usage"));
  chat_test::log_stream({only});
}

TEST(ChatCompletionStream, TextFormIsTheDumpOfTheValueForm) {
  // Control characters, quotes, non-ASCII text and a citation in one answer;
  // then a tool call; one stream of each form, same seed.
  const std::string output = std::string("<|START_THINKING|>a \"plan\"\t\x01<|END_THINKING|><|START_RESPONSE|>Zoë ") +
                             "<co>says</co: 0:[0]> \"hi\"\n<|END_RESPONSE|>" + kAction;
  // The request's documents let the <co> citation resolve to document "d".
  const ChatRequest r = request(ChatFormat::Qrn4, {{"documents", {{{"id", "d"}}}}});
  // For token sizes 1, 4 and 64, two streams with the same id, created and seed must agree:
  // write_text reports whether anything was released and its text equals the dump of the first
  // chunk.
  for (std::size_t size : {1u, 4u, 64u}) {
    ChatCompletionStream v2(r, {.id = "chatcmpl-same", .model = "", .created = 1, .seed = 9});
    ChatCompletionStream t2(r, {.id = "chatcmpl-same", .model = "", .created = 1, .seed = 9});
    std::vector<Json> logged;
    for (std::size_t at = 0; at < output.size(); at += size) {
      const std::string token = output.substr(at, size);
      const auto chunks = v2.write(token);
      std::string text;
      const bool wrote = t2.write_text(token, text);
      ASSERT_EQ(wrote, !chunks.empty());
      if (wrote) {
        EXPECT_EQ(text, chunks[0].dump());
        logged.push_back(chunks[0]);
      }
    }
    const Json last = v2.finish(false, ChatUsage{1, 1});
    std::string text;
    t2.finish_text(text, false, ChatUsage{1, 1});
    EXPECT_EQ(text, last.dump());
    logged.push_back(last);
    chat_test::log_stream(logged);
  }
}

// The whole-output form of kAction: null content, reasoning "plan", two calls with distinct ids,
// "{}" for empty parameters and total_tokens 1 + 2 = 3.
TEST(ChatCompletionWhole, OneMessageFromACompleteOutput) {
  const ChatRequest r = request(ChatFormat::Qrn4);
  ChatCompletionSettings settings;
  settings.seed = 3;
  const Json done = chat_completion_from_output(r, kAction, false, ChatUsage{1, 2}, settings);
  EXPECT_EQ(done["object"], "chat.completion");
  EXPECT_EQ(done["model"], "m");
  const Json& choice = done["choices"][0];
  EXPECT_EQ(choice["finish_reason"], "tool_calls");
  const Json& message = choice["message"];
  EXPECT_EQ(message["role"], "assistant");
  EXPECT_TRUE(message["content"].is_null());
  EXPECT_EQ(message["reasoning_content"], "plan");
  ASSERT_EQ(message["tool_calls"].size(), 2u);
  EXPECT_EQ(message["tool_calls"][0]["function"]["name"], "search");
  EXPECT_EQ(Json::parse(message["tool_calls"][0]["function"]["arguments"].get<std::string>()), (Json{{"q", "a b"}}));
  EXPECT_NE(message["tool_calls"][0]["id"], message["tool_calls"][1]["id"]);
  EXPECT_EQ(message["tool_calls"][1]["function"]["arguments"], "{}");
  EXPECT_EQ(done["usage"]["total_tokens"], 3);

  // Citation markup is removed from content ("Hi there") and kept as a citation whose text is
  // "there"; with defaults the reason is "stop".
  const Json text = chat_completion_from_output(r, "<|START_RESPONSE|>Hi <co>there</co: 0:[0]><|END_RESPONSE|>");
  EXPECT_EQ(text["choices"][0]["message"]["content"], "Hi there");
  EXPECT_EQ(text["choices"][0]["message"]["citations"][0]["text"], "there");
  EXPECT_EQ(text["choices"][0]["finish_reason"], "stop");
}

// A cited result without a document id has no id to give: chunks and the
// whole form list only the ids there are, and no empty list.
TEST(ChatCitations, DocumentIdsListOnlyTheIdsThereAre) {
  // Two documents: the first with id "d", the second without an id.
  Json extra = {{"documents", {{{"id", "d"}}, {{"text", "no id"}}}}};
  ChatRequest r = request(ChatFormat::Qrn4, extra);
  struct Row {
    const char* name;
    const char* cite;
    Json document_ids;  // null: no key
  };
  const std::vector<Row> rows = {
      {"document with an id", "0:[0]", Json::array({"d"})},
      {"document without one", "0:[1]", nullptr},
      {"both", "0:[0,1]", Json::array({"d"})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string output = std::string("<|START_RESPONSE|>Hi <co>there</co: ") + row.cite + "><|END_RESPONSE|>";
    ChatCompletionStream s(r);
    std::vector<Json> chunks = run(s, {output});
    Json source;
    // Keeps the first source of the last chunk that carries citations.
    for (const Json& c : chunks)
      if (c["choices"][0]["delta"].contains("citations")) source = c["choices"][0]["delta"]["citations"][0]["sources"][0];
    ASSERT_TRUE(source.is_object());
    const Json whole = chat_completion_from_output(r, output)["choices"][0]["message"]["citations"][0]["sources"][0];
    // The stream's source and the whole form's source must agree on document_ids.
    for (const Json& s : {source, whole}) {
      if (row.document_ids.is_null())
        EXPECT_FALSE(s.contains("document_ids")) << s.dump();
      else
        EXPECT_EQ(s["document_ids"], row.document_ids);
    }
  }
  // The filter's own results keep one id per cited result, "" where there is none.
  FilterAggregatedResult f = Filter(r.filter_options).process_full_text("<|START_RESPONSE|><co>x</co: 0:[0,1]>");
  ASSERT_EQ(f.citations.size(), 1u);
  EXPECT_EQ(f.citations[0].sources[0].document_ids, (std::vector<std::string>{"d", ""}));
}

}  // namespace
}  // namespace tessil
