// The citation document lookup table: the same tool-call numbering as the
// prompt, one document id per result index.
#include <gtest/gtest.h>

#include "tessil/chat.hpp"

namespace tessil {
namespace {

DocumentLookup lookup(const char* messages, const char* documents) {
  auto table = document_lookup_from_json(Json::parse(messages), Json::parse(documents));
  EXPECT_TRUE(table.ok()) << table.error().message;
  return table.ok() ? *table : DocumentLookup{};
}

using Rows = DocumentLookup;

constexpr const char* kCallsThenResults = R"([
  {"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": "{}"}, {"id": "b", "name": "n", "parameters": "{}"}]},
  {"role": "tool", "tool_call_id": "b", "content": [{"type": "document", "document": {"id": "x"}}, {"type": "document", "document": {"id": "y"}}]}
])";

TEST(DocumentLookup, Table) {
  EXPECT_EQ(lookup("[]", R"([{"id": "doc-a"}, {"id": "doc-b"}])"), (Rows{{"doc-a", "doc-b"}}));
  EXPECT_EQ(lookup("[]", R"([{"id": 5}, {"title": "t"}, {"id": null}, {"id": "z"}])"), (Rows{{"", "", "", "z"}}));
  EXPECT_EQ(lookup(kCallsThenResults, "[]"), (Rows{{}, {"x", "y"}}));
  // Top-level documents take index 0 and move the calls up by one.
  EXPECT_EQ(lookup(kCallsThenResults, R"([{"id": "d"}])"), (Rows{{"d"}, {}, {"x", "y"}}));
  EXPECT_EQ(lookup("[]", "[]"), Rows{});
}

TEST(DocumentLookup, EveryToolItemTakesOneResultIndex) {
  EXPECT_EQ(lookup(R"([{"role": "tool", "tool_call_id": "t", "content": [
                      {"type": "text", "text": "a"},
                      {"type": "document", "document": {"id": "z"}},
                      {"type": "multipart", "multipart": [{"type": "document", "document": {"id": "m"}}, {"type": "text", "text": "b"}]},
                      {"type": "multipart", "multipart": [{"type": "text", "text": "c"}]},
                      {"type": "multipart", "multipart": []},
                      {"type": "document"}]}])",
                   "[]"),
            (Rows{{"", "z", "m", "", "", ""}}));
}

TEST(DocumentLookup, IsBestEffortWhereTheRendererWouldRefuse) {
  // A tool turn never called gets its row where it stands; a second turn for
  // the same id continues its row; a missing id counts as ""; tool calls on
  // a user turn and repeated ids are numbered, not refused.
  EXPECT_EQ(lookup(R"([
      {"role": "tool", "tool_call_id": "late", "content": [{"type": "document", "document": {"id": "1"}}]},
      {"role": "user", "tool_calls": [{"id": "u", "name": "n", "parameters": "not json"}]},
      {"role": "chatbot", "tool_calls": [{"id": "late", "name": "n", "parameters": "{}"}, {"id": "", "name": "n", "parameters": "{}"}]},
      {"role": "tool", "content": [{"type": "text", "text": "no id"}]},
      {"role": "tool", "tool_call_id": "late", "content": [{"type": "document", "document": {"id": "2"}}]}
    ])",
                   R"([{"id": "d"}])"),
            (Rows{{"d"}, {"1", "2"}, {}, {""}}));
}

TEST(DocumentLookup, ReadingFailuresNameTheArgument) {
  auto bad_messages = document_lookup_from_json(Json::parse(R"([{"role": "assistant"}])"), Json());
  ASSERT_FALSE(bad_messages.ok());
  EXPECT_EQ(bad_messages.error().message,
            "Invalid messages: invalid Role 'assistant', expected one of: unknown, system, user, chatbot, "
            "tool at messages[0].role");
  auto bad_documents = document_lookup_from_json(Json(), Json::parse(R"(["text"])"));
  ASSERT_FALSE(bad_documents.ok());
  EXPECT_EQ(bad_documents.error().message,
            "Invalid documents: invalid type: string \"text\", expected an object at documents[0]");
  // null stands for an empty list.
  auto empty = document_lookup_from_json(Json(), Json());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tessil
