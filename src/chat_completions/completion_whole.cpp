// The whole-output form: one complete model output in, one "chat.completion"
// object out. External interface: chat_completion_from_output
// (tessil/chat_completions.hpp).
#include "chat_completions/completion_parts.hpp"
#include "tessil/chat_completions.hpp"

namespace tessil {

Json chat_completion_from_output(const ChatRequest& request, std::string_view output, bool hit_token_limit,
                                 std::optional<ChatUsage> usage, ChatCompletionSettings settings) {
  chat::IdMinter minter(settings.seed);
  settings = chat::complete_settings(std::move(settings), request.model, minter);
  Filter filter(request.filter_options);
  // process_full_text cuts at the special tokens itself and merges every
  // call's fragments, so each tool call comes back whole.
  FilterAggregatedResult r = filter.process_full_text(output);

  Json message = {{"role", "assistant"}, {"content", nullptr}, {"refusal", nullptr}};
  if (r.content) message["content"] = std::move(*r.content);
  if (r.reasoning) message["reasoning_content"] = std::move(*r.reasoning);
  if (!r.tool_calls.empty()) {
    Json calls = Json::array();
    for (AccumulatedToolCall& c : r.tool_calls)
      calls.push_back({{"id", minter.call_id()},
                       {"type", "function"},
                       {"function",
                        // Clients parse the arguments as JSON: a call that came
                        // without any is an empty object.
                        {{"name", std::move(c.name)}, {"arguments", c.arguments.empty() ? "{}" : std::move(c.arguments)}}}});
    message["tool_calls"] = std::move(calls);
  }
  if (!r.citations.empty()) message["citations"] = chat::citations_json(r.citations, request.tool_call_ids);

  const char* reason = hit_token_limit ? "length" : !r.tool_calls.empty() ? "tool_calls" : "stop";
  Json choice = {{"index", 0}, {"message", std::move(message)}, {"logprobs", nullptr}, {"finish_reason", reason}};
  Json out = {{"id", settings.id},
              {"object", "chat.completion"},
              {"created", settings.created},
              {"model", settings.model},
              {"choices", Json::array({std::move(choice)})}};
  if (usage) out["usage"] = chat::usage_json(*usage);
  return out;
}

}  // namespace tessil
