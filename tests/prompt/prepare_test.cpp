// Preparing requests for the templates: tool-call numbering, merged tool
// turns, result texts, escaping of special tokens, citations written back,
// and the context variables.
#include <gtest/gtest.h>

#include "prompt/conversation/citation_tags.hpp"
#include "prompt/backends/liquid_backend.hpp"
#include "prompt/conversation/template_messages.hpp"
#include "prompt/conversation/special_tokens.hpp"

namespace tessil::prompt {
namespace {

// Parses the JSON text and reads it as a message list; the tests here only pass texts that are
// meant to read, so the result is unwrapped directly.
std::vector<Message> messages(const char* json) { return read_messages(Json::parse(json)).value(); }

// Runs prepare_template_messages with an escaper built from the given token pairs, which are empty
// by default. documents_present shifts the tool-call numbering by one. On failure the error is
// recorded and an empty Json is returned, so later lookups fail as expectations.
Json prepare(const char* json, bool documents_present = false, EscapedSpecialTokens tokens = {}) {
  const SpecialTokenEscaper escaper(tokens);
  auto prepared = prepare_template_messages(messages(json), documents_present, escaper);
  EXPECT_TRUE(prepared.ok()) << prepared.error().display();
  return prepared.ok() ? *prepared : Json();
}

// One user turn, then a chatbot turn with two calls, then one result that answers the second call
// "b". The first call's parameters hold a nested array, a float and a comma inside a string, so
// their re-serialisation is visible.
constexpr const char* kCallsThenResult = R"([
  {"role": "user", "content": [{"type": "text", "text": "q"}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "plan"}], "tool_calls": [
    {"id": "a", "name": "search", "parameters": "{\"b\":1,\"a\":[1.5,\"x, y\"]}"},
    {"id": "b", "name": "fetch", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "say \"hi\""}]}
])";

// With documents present, the documents take index 0 and call numbering starts at 1: "a" becomes
// "1" and "b" becomes "2". Without documents it starts at 0: "a" becomes 0 and "b" becomes 1. A
// result takes the number of the call it answers.
TEST(Prepare, ToolCallIndicesStartAfterTheDocuments) {
  const Json with_docs = prepare(kCallsThenResult, true);
  // Each prepared call is a JSON text, not an object. Its id is a string, and its parameters are
  // re-parsed and written with ": " and ", " separators, keeping the caller's key order (b before
  // a).
  EXPECT_EQ(with_docs[1]["tool_calls"][0],
            R"({"tool_call_id": "1", "tool_name": "search", "parameters": {"b": 1, "a": [1.5, "x, y"]}})");
  EXPECT_EQ(with_docs[1]["tool_calls"][1],
            R"({"tool_call_id": "2", "tool_name": "fetch", "parameters": {}})");
  // In tool results the call number is a JSON integer, while in the calls above it is a string.
  EXPECT_EQ(with_docs[2]["tool_results"][0]["tool_call_id"], 2);

  const Json without = prepare(kCallsThenResult, false);
  // The first 20 characters are exactly `{"tool_call_id": "0"`, which pins the first call's number
  // without repeating the rest of its text.
  EXPECT_EQ(without[1]["tool_calls"][0].get<std::string>().substr(0, 20), R"({"tool_call_id": "0")");
  EXPECT_EQ(without[2]["tool_results"][0]["tool_call_id"], 1);
  // The whole template message shape, keys in order; the quote is escaped
  // inside the result's JSON string.
  EXPECT_EQ(without[2].dump(),
            R"({"role":"TOOL","tool_calls":[],"content":[],"tool_results":[{"tool_call_id":1,"documents":["{\"content\": \"say \\\"hi\\\"\"}"]}]})");
  // Every template message carries role, tool_calls, content and tool_results in this order, with
  // the role upper-cased. A text item becomes {"type": "text", "data": ...}.
  EXPECT_EQ(without[0].dump(),
            R"({"role":"USER","tool_calls":[],"content":[{"type":"text","data":"q"}],"tool_results":[]})");
}

// The first three tool turns merge into one. The two results for call "a" join one entry in
// first-seen order, text before image, and "b" gets the second entry. The user turn breaks the
// run, so the last tool turn stands alone. It has no content, which gives an entry with an empty
// documents list.
TEST(Prepare, ConsecutiveToolTurnsMerge) {
  const Json merged = prepare(R"([
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "1"}]},
    {"role": "tool", "tool_call_id": "b", "content": [{"type": "text", "text": "2"}]},
    {"role": "tool", "tool_call_id": "a", "content": [{"type": "image", "image": {"template_placeholder": "<i>"}}]},
    {"role": "user"},
    {"role": "tool", "tool_call_id": "a"}
  ])");
  // Five input turns come out as three: the merged tool turn, the user turn and the lone tool
  // turn.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0]["tool_results"].dump(),
            R"([{"tool_call_id":0,"documents":["{\"content\": \"1\"}","{\"image_content\": \"<i>\"}"]},)"
            R"({"tool_call_id":1,"documents":["{\"content\": \"2\"}"]}])");
  // After another turn a new merged turn begins, with its own entries.
  EXPECT_EQ(merged[2]["tool_results"].dump(), R"([{"tool_call_id":0,"documents":[]}])");
}

// A document item becomes its JSON text, with tokens escaped inside nested values. A multipart
// item becomes a JSON list in which text is {"content": ...} and an image is {"image_content":
// placeholder}. An empty multipart becomes the text "[]".
TEST(Prepare, ResultTextsOfEveryItemKind) {
  const Json prepared = prepare(R"([{"role": "tool", "tool_call_id": "a", "content": [
    {"type": "document", "document": {"title": "T", "n": {"k": ["<|X|>", 2]}}},
    {"type": "multipart", "multipart": [{"type": "text", "text": "a"}, {"type": "image", "image": {"template_placeholder": "<|X|>"}}]},
    {"type": "multipart", "multipart": []}]}])",
                                false, {{"<|X|>", "[X]"}});
  const Json& docs = prepared[0]["tool_results"][0]["documents"];
  EXPECT_EQ(docs[0], R"({"title": "T", "n": {"k": ["[X]", 2]}})");
  // Image placeholders are never escaped.
  EXPECT_EQ(docs[1], R"([{"content": "a"}, {"image_content": "<|X|>"}])");
  EXPECT_EQ(docs[2], "[]");
}

// Escaping depends on role and item kind. System text is kept, user and chatbot text is escaped,
// thinking is escaped for every role, and image placeholders are kept. Tool call names and
// parameter keys come out unescaped, as the last check shows.
TEST(Prepare, EscapingSkipsSystemTextAndImages) {
  const Json prepared = prepare(R"([
    {"role": "system", "content": [{"type": "text", "text": "a<|E|>b"}, {"type": "thinking", "thinking": "<|E|>"}]},
    {"role": "user", "content": [{"type": "text", "text": "a<|E|>b"}, {"type": "image", "image": {"template_placeholder": "<|E|>"}}]},
    {"role": "chatbot", "content": [{"type": "text", "text": "<|E|>"}], "tool_calls": [{"id": "c", "name": "<|E|>", "parameters": "{\"<|E|>\": 1}"}]}
  ])",
                                false, {{"<|E|>", "(E)"}});
  EXPECT_EQ(prepared[0]["content"][0]["data"], "a<|E|>b");
  EXPECT_EQ(prepared[0]["content"][1]["data"], "(E)");  // thinking is escaped for every role
  EXPECT_EQ(prepared[1]["content"][0]["data"], "a(E)b");
  EXPECT_EQ(prepared[1]["content"][1]["data"], "<|E|>");
  EXPECT_EQ(prepared[2]["content"][0]["data"], "(E)");
  EXPECT_EQ(prepared[2]["tool_calls"][0],
            R"({"tool_call_id": "0", "tool_name": "<|E|>", "parameters": {"<|E|>": 1}})");
}

// Pairs are applied one after another in ascending byte order of their tokens, so the output of
// one pair is the input of the next. Each pass scans left to right, and what it inserts is not
// scanned again by that pass.
TEST(Prepare, EscapePairsApplyInAscendingTokenOrder) {
  struct Case {
    EscapedSpecialTokens tokens;
    const char* text;
    const char* expected;
  };
  // Traces: "<a>" becomes "a>" through "<a", then "Z" through "a>". In "aaa" the first two bytes
  // match and the scan resumes after them, leaving "ba". In the last case, "B" goes first: "aB"
  // becomes "ac", then "a" gives "Bc".
  const Case cases[] = {
      // "<a" sorts before "a>": its output feeds the next pair.
      {{{"a>", "Z"}, {"<a", "a"}}, "<a>", "Z"},
      // Non-overlapping, left to right.
      {{{"aa", "b"}}, "aaa", "ba"},
      // A replacement may contain its own token without looping.
      {{{"x", "xx"}}, "x-x", "xx-xx"},
      // The empty token goes before every character and at the end; é is one character.
      {{{"", "|"}}, "aé", "|a|é|"},
      {{{"", "|"}}, "", "|"},
      // Bytes order: "B" (0x42) before "a" (0x61).
      {{{"a", "B"}, {"B", "c"}}, "aB", "Bc"},
  };
  // Each case gets its own escaper, and on failure the input text is printed to name the case.
  for (const auto& c : cases) EXPECT_EQ(SpecialTokenEscaper(c.tokens).apply(c.text), c.expected) << c.text;

  // apply_deep escapes object keys as well as string values at every depth, leaving null and
  // numbers alone; "kk" has both of its k's replaced.
  const SpecialTokenEscaper escaper({{"k", "K"}});
  EXPECT_EQ(escaper.apply_deep(Json::parse(R"({"k": ["k", {"kk": 1}], "n": null})")).dump(),
            R"({"K":["K",{"KK":1}],"n":null})");
}

// Citations become <co>…</co: sources> tags written into the text. A non-thinking citation in a
// chatbot turn lands on the text item, not the thinking item. A user turn with one item takes both
// its citations. System text gets no tags.
TEST(Prepare, CitationsAreWrittenIntoTheText) {
  const Json prepared = prepare(R"([
    {"role": "chatbot", "content": [{"type": "thinking", "thinking": "Hello world"}, {"type": "text", "text": "Hello world"}],
     "citations": [{"start_index": 6, "end_index": 11, "text": "world", "is_thinking": false,
                    "sources": [{"tool_call_index": 0, "tool_result_indices": [0]}]}]},
    {"role": "user", "content": [{"type": "text", "text": "Hello world"}],
     "citations": [{"start_index": 0, "end_index": 5, "text": "", "is_thinking": true,
                    "sources": [{"tool_call_index": 1, "tool_result_indices": [2]}, {"tool_call_index": 0, "tool_result_indices": [1, 2]},
                                {"tool_call_index": 1, "tool_result_indices": [0, 2]}]},
                   {"start_index": 5, "end_index": 11, "text": "", "is_thinking": false, "sources": []}]},
    {"role": "system", "content": [{"type": "text", "text": "Hello"}],
     "citations": [{"start_index": 0, "end_index": 5, "text": "", "is_thinking": false, "sources": []}]}
  ])");
  EXPECT_EQ(prepared[0]["content"][0]["data"], "Hello world");
  // The span 6..11 of "Hello world" is "world", and its single source is written as "0:[0]".
  EXPECT_EQ(prepared[0]["content"][1]["data"], "Hello <co>world</co: 0:[0]>");
  // One item takes every citation; adjacent spans close before they reopen;
  // sources of one tool call merge, duplicates kept.
  EXPECT_EQ(prepared[1]["content"][0]["data"],
            "<co>Hello</co: 0:[1,2],1:[2,0,2]><co> world</co: >");
  EXPECT_EQ(prepared[2]["content"][0]["data"], "Hello");  // system text stays as written
}

// Builds a citation with empty text and one source, call 0 with result 0, so only the positions
// differ between cases.
TEST(Prepare, CitationPositionsCountCharacters) {
  auto cite = [](std::uint64_t start, std::uint64_t end, bool thinking = false) {
    return FilterCitation{start, end, "", {Source{0, {0}, {}}}, thinking};
  };
  // "ü" and "€" are one character each.
  EXPECT_EQ(write_citation_tags("aü€b", {cite(1, 3)}, CitationSelection::All), "a<co>ü€</co: 0:[0]>b");
  // Positions at the end are written; positions beyond it are dropped.
  EXPECT_EQ(write_citation_tags("ab", {cite(2, 2), cite(1, 9)}, CitationSelection::All),
            "a<co>b<co></co: 0:[0]>");
  // A citation's own tags stay in order at a shared position, earlier citations first.
  EXPECT_EQ(write_citation_tags("ab", {cite(1, 1), cite(0, 1)}, CitationSelection::All),
            "<co>a<co></co: 0:[0]></co: 0:[0]>b");
  // AnswerOnly drops citations marked is_thinking, leaving the text untouched.
  EXPECT_EQ(write_citation_tags("ab", {cite(0, 1, true)}, CitationSelection::AnswerOnly), "ab");
  // Escaping happens before the positions are applied.
  const Json escaped = prepare(R"([{"role": "user", "content": [{"type": "text", "text": "<T>x"}],
    "citations": [{"start_index": 1, "end_index": 2, "text": "x", "is_thinking": false, "sources": []}]}])",
                               false, {{"<T>", "T"}});
  // "<T>x" is escaped to "Tx" first, so the span 1..2 covers "x" in the escaped text rather than
  // "T".
  EXPECT_EQ(escaped[0]["content"][0]["data"], "T<co>x</co: >");
}

// With three text items, the thinking citation lands on the first item and the answer citation on
// the second. The third item keeps its text as written.
TEST(Prepare, ThirdItemTakesNoCitations) {
  const Json prepared = prepare(R"([{"role": "chatbot", "content": [
      {"type": "text", "text": "aa"}, {"type": "text", "text": "bb"}, {"type": "text", "text": "cc"}],
     "citations": [{"start_index": 0, "end_index": 1, "text": "", "is_thinking": true, "sources": []},
                   {"start_index": 0, "end_index": 1, "text": "", "is_thinking": false, "sources": []}]}])");
  EXPECT_EQ(prepared[0]["content"][0]["data"], "<co>a</co: >a");
  EXPECT_EQ(prepared[0]["content"][1]["data"], "<co>b</co: >b");
  EXPECT_EQ(prepared[0]["content"][2]["data"], "cc");
}

// A tool becomes {name, definition: {description, json_schema}}, where json_schema is the
// parameters object written as JSON text. The quote and newline appear as escapes in the dump.
TEST(Prepare, ToolsAndDocuments) {
  const Tool tool{"we\"ird", "line\nbreak", Json::parse(R"({"type": "object", "properties": {"q": {"type": "string"}}})")};
  EXPECT_EQ(prepare_template_tools({tool}).dump(),
            R"([{"name":"we\\\"ird","definition":{"description":"line\\nbreak","json_schema":"{\"type\": \"object\", \"properties\": {\"q\": {\"type\": \"string\"}}}"}}])");
  const SpecialTokenEscaper escaper({{"<|X|>", "x"}});
  // Document texts escape keys and string values and keep the key order (b before a). The number
  // 1e2 is written as 100.0, and "é" stays as it is.
  const std::vector<Json> documents{Json::parse(R"({"b": "é/<|X|>", "a": {"<|X|>": 1e2, "s": "a:b,c"}})")};
  EXPECT_EQ(prepare_document_texts(documents, escaper)[0],
            R"({"b": "é/x", "a": {"x": 100.0, "s": "a:b,c"}})");
}

// The driver's own variables overwrite caller fields of the same name: json_mode becomes false and
// preamble becomes null, while "extra" survives. The caller's keys keep their place at the front,
// and the driver's keys follow.
TEST(Context, VariablesWinOverCallerFields) {
  RenderQrn3Options o;
  o.additional_template_fields = Json::parse(R"({"json_mode": true, "extra": [1], "preamble": "caller"})");
  auto c = build_qrn3_context(o);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->dump(),
            R"({"json_mode":false,"extra":[1],"preamble":null,"messages":[],"documents":[],"available_tools":[],)"
            R"("citation_mode":"ON","safety_mode":null,"skip_preamble":false,"skip_thinking":false,)"
            R"("response_prefix":"","json_schema":null})");

  // Setting reasoning_type adds reasoning_options, and Disabled also sets skip_thinking. Resetting
  // citation_quality writes citation_mode as null. The safety mode is written upper-cased.
  o.reasoning_type = ReasoningType::Disabled;
  o.citation_quality.reset();
  o.safety_mode = SafetyMode::Contextual;
  c = build_qrn3_context(o);
  EXPECT_EQ((*c)["reasoning_options"].dump(), R"({"enabled":false})");
  EXPECT_EQ((*c)["skip_thinking"], true);
  EXPECT_EQ((*c)["citation_mode"], nullptr);
  EXPECT_EQ((*c)["safety_mode"], "CONTEXTUAL");

  // For qrn4, grounding defaults to "ENABLED" and an unset platform instruction is written as
  // null. After grounding is reset, the variable is null, not the default.
  RenderQrn4Options o4;
  o4.dev_instruction = "d";
  o4.response_prefix = "p";
  o4.json_schema = "{}";
  auto c4 = build_qrn4_context(o4);
  EXPECT_EQ(c4->dump(),
            R"({"developer_instruction":"d","platform_instruction_override":null,"messages":[],"documents":[],)"
            R"("available_tools":[],"grounding":"ENABLED","response_prefix":"p","json_schema":"{}","json_mode":false})");
  o4.grounding.reset();
  EXPECT_EQ((*build_qrn4_context(o4))["grounding"], nullptr);
}

}  // namespace
}  // namespace tessil::prompt
