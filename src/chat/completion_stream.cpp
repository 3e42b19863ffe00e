// The stream adapter: filter results in, chat-completion chunks out.
// External interface: ChatCompletionStream (tessil/chat_completions.hpp).
//
// Clients accumulate tool calls by `index` and take `id`, `type` and the name
// from the first delta of an index, then concatenate `function.arguments`.
// So each call gets a dense index of its own and its first delta waits until
// its name is known; argument pieces that come before it are held and sent
// with it.
#include <utility>

#include "chat/completion_parts.hpp"
#include "tessil/chat_completions.hpp"

namespace tessil {

namespace {

struct CallState {
  std::uint64_t filter_index = 0;
  std::string model_id;
  std::string call_id;
  std::string name;
  std::string held_arguments;
  bool announced = false;
};

}  // namespace

struct ChatCompletionStream::State {
  State(const FilterOptions& options, ToolCallIdMap map, ChatCompletionSettings s, const std::string& request_model)
      : filter(options), ids(std::move(map)), minter(s.seed),
        settings(chat::complete_settings(std::move(s), request_model, minter)) {}

  Filter filter;
  ToolCallIdMap ids;
  chat::IdMinter minter;
  ChatCompletionSettings settings;
  std::vector<CallState> calls;  // in order of first appearance: position = index
  bool role_sent = false;
  std::optional<std::string> finish_reason;

  CallState& call_for(std::uint64_t filter_index) {
    for (CallState& c : calls)
      if (c.filter_index == filter_index) return c;
    CallState& c = calls.emplace_back();
    c.filter_index = filter_index;
    c.call_id = minter.call_id();
    return c;
  }

  // The tool_calls delta entry of one call, or null when there is nothing to
  // send yet. `closing`: the stream ends, so a call still without a name is
  // announced as it is.
  Json call_delta(CallState& c, std::size_t index, bool closing) {
    if (!c.announced) {
      if (c.name.empty() && !closing) return nullptr;
      c.announced = true;
      Json entry = {{"index", index},
                    {"id", c.call_id},
                    {"type", "function"},
                    {"function", {{"name", c.name}, {"arguments", std::move(c.held_arguments)}}}};
      c.held_arguments.clear();
      return entry;
    }
    if (c.held_arguments.empty()) return nullptr;
    Json entry = {{"index", index}, {"function", {{"arguments", std::move(c.held_arguments)}}}};
    c.held_arguments.clear();
    return entry;
  }

  // The delta for one filter result; empty when it carries nothing.
  Json delta_for(FilterAggregatedResult& r, bool closing) {
    Json delta = Json::object();
    if (r.reasoning) delta["reasoning_content"] = std::move(*r.reasoning);
    if (r.content) delta["content"] = std::move(*r.content);
    Json tool_calls = Json::array();
    for (AccumulatedToolCall& piece : r.tool_calls) {
      CallState& c = call_for(piece.index);
      if (!piece.id.empty()) c.model_id = piece.id;
      // Names arrive whole; the first one stands for the call.
      if (c.name.empty() && !piece.name.empty()) c.name = std::move(piece.name);
      c.held_arguments += piece.arguments;
    }
    // Calls with something to send, including held ones that a name freed.
    for (std::size_t i = 0; i < calls.size(); ++i) {
      Json entry = call_delta(calls[i], i, closing);
      if (!entry.is_null()) tool_calls.push_back(std::move(entry));
    }
    if (!tool_calls.empty()) delta["tool_calls"] = std::move(tool_calls);
    if (!r.citations.empty()) delta["citations"] = chat::citations_json(r.citations, ids);
    return delta;
  }

  Json chunk(Json delta, const Json& reason) {
    if (!role_sent) {
      // The role leads the first chunk's delta.
      Json with_role = {{"role", "assistant"}};
      for (auto& [k, v] : delta.items()) with_role[k] = std::move(v);
      delta = std::move(with_role);
      role_sent = true;
    }
    Json choice = {{"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr}, {"finish_reason", reason}};
    return {{"id", settings.id},
            {"object", "chat.completion.chunk"},
            {"created", settings.created},
            {"model", settings.model},
            {"choices", Json::array({std::move(choice)})}};
  }
};

ChatCompletionStream::ChatCompletionStream(const ChatRequest& request, ChatCompletionSettings settings)
    : state_(std::make_unique<State>(request.filter_options, request.tool_call_ids, std::move(settings),
                                     request.model)) {}

ChatCompletionStream::ChatCompletionStream(const FilterOptions& options, ToolCallIdMap ids,
                                           ChatCompletionSettings settings)
    : state_(std::make_unique<State>(options, std::move(ids), std::move(settings), "")) {}

ChatCompletionStream::~ChatCompletionStream() = default;
ChatCompletionStream::ChatCompletionStream(ChatCompletionStream&&) noexcept = default;
ChatCompletionStream& ChatCompletionStream::operator=(ChatCompletionStream&&) noexcept = default;

std::vector<Json> ChatCompletionStream::write(std::string_view token) {
  std::vector<Json> out;
  if (state_->finish_reason) return out;
  FilterAggregatedResult r = state_->filter.write_decoded(token);
  if (r.empty()) return out;
  Json delta = state_->delta_for(r, false);
  if (!delta.empty()) out.push_back(state_->chunk(std::move(delta), nullptr));
  return out;
}

Json ChatCompletionStream::finish(bool hit_token_limit, std::optional<ChatUsage> usage) {
  Json delta = Json::object();
  if (!state_->finish_reason) {
    FilterAggregatedResult r = state_->filter.flush_partials();
    delta = state_->delta_for(r, true);
    // A limit cuts the turn whatever it held; otherwise calls end it as calls.
    state_->finish_reason = hit_token_limit ? "length" : !state_->calls.empty() ? "tool_calls" : "stop";
  }
  Json last = state_->chunk(std::move(delta), *state_->finish_reason);
  if (usage) last["usage"] = chat::usage_json(*usage);
  return last;
}

const std::string& ChatCompletionStream::id() const noexcept { return state_->settings.id; }

std::vector<ChatCompletionStream::IssuedCall> ChatCompletionStream::issued_calls() const {
  std::vector<IssuedCall> out;
  for (const CallState& c : state_->calls) out.push_back({c.filter_index, c.model_id, c.call_id});
  return out;
}

}  // namespace tessil
