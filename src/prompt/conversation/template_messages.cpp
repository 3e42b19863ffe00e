// The prepared conversation laid out as the template messages the Liquid templates read.
#include "prompt/conversation/template_messages.hpp"

#include <cstdint>
#include <utility>

#include "json/json_storage.hpp"

namespace tessil::prompt {

Json template_messages(PreparedConversation&& conversation, const SpecialTokenEscaper& escaper) {
  using C = PreparedConversation;
  Json out = json::array_with_capacity(conversation.turns.size());
  for (const PreparedTurn& turn : conversation.turns) {
    Json m = json::object_with_capacity(4);
    auto& entries = m.get_ref<Json::object_t&>();
    Json calls = json::array_with_capacity(turn.tool_calls.size());
    for (const PreparedToolCall& call : C::part(conversation.tool_calls, turn.tool_calls))
      calls.push_back(tool_call_text(call.index, call.call->name, call.parameters));
    Json content = json::array_with_capacity(turn.content.size());
    for (PreparedContent& item : C::part(conversation.content, turn.content)) {
      Json entry = json::object_with_capacity(2);
      entry.get_ref<Json::object_t&>().emplace_back("type", item.type);
      entry.get_ref<Json::object_t&>().emplace_back("data", std::move(item.data));
      content.push_back(std::move(entry));
    }
    Json results = Json::array();
    const auto calls_with_results = C::part(conversation.result_calls, turn.result_calls);
    const auto turn_results = C::part(conversation.results, turn.results);
    for (std::uint32_t k = 0; k < calls_with_results.size(); ++k) {
      Json documents = Json::array();
      for (const PreparedResult& result : turn_results)
        if (result.call == k) documents.push_back(tool_result_text(*result.item, escaper));
      Json e = json::object_with_capacity(2);
      e["tool_call_id"] = calls_with_results[k];
      e["documents"] = std::move(documents);
      results.push_back(std::move(e));
    }
    entries.emplace_back("role", turn.role);
    entries.emplace_back("tool_calls", std::move(calls));
    entries.emplace_back("content", std::move(content));
    entries.emplace_back("tool_results", std::move(results));
    out.push_back(std::move(m));
  }
  return out;
}

Result<Json, TessilError> prepare_template_messages(const std::vector<Message>& messages,
                                                    bool documents_present,
                                                    const SpecialTokenEscaper& escaper) {
  auto prepared = prepare_conversation(messages, documents_present, escaper);
  if (!prepared) return unexpected(std::move(prepared.error()));
  return template_messages(std::move(*prepared), escaper);
}

}  // namespace tessil::prompt
