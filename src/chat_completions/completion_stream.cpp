// The stream adapter: filter results in, chat-completion chunks out.
// External interface: ChatCompletionStream (tessil/chat_completions.hpp).
//
// Clients accumulate tool calls by `index` and take `id`, `type` and the name
// from the first delta of an index, then concatenate `function.arguments`.
// So each call gets a dense index of its own and its first delta waits until
// its name is known; argument pieces that come before it are held and sent
// with it.
//
// A write first becomes a Delta (what changed), which chunk_writer.hpp
// writes either as a JSON value or straight as JSON text; the envelope and
// the end of a running chunk are written once per stream and reused, which
// keeps the adapter's cost per token close to the filter's own.
#include <utility>

#include "chat_completions/chunk_writer.hpp"
#include "chat_completions/completion_parts.hpp"
#include "tessil/chat_completions.hpp"

namespace tessil {

namespace {

using chat::CallDelta;
using chat::Delta;

struct CallState {
  std::uint64_t filter_index = 0;
  std::string model_id;
  std::string call_id;
  std::string name;
  std::string held_arguments;
  bool announced = false;
  bool any_arguments = false;
};

}  // namespace

struct ChatCompletionStream::State {
  State(const FilterOptions& options, ToolCallIdMap map, ChatCompletionSettings s, const std::string& request_model)
      : filter(options), ids(std::move(map)), minter(s.seed),
        settings(chat::complete_settings(std::move(s), request_model, minter)) {
    chat::TextOut text(head_text);
    chat::write_chunk_head(text, settings);
    head_frame = text.frame();
    chat::TextOut tail(running_tail, head_frame);
    chat::write_chunk_tail(tail, nullptr, std::nullopt);
    // The value form starts from a whole chunk with an empty delta.
    chat::ValueOut value(prototype);
    chat::write_chunk_head(value, settings);
    delta_path = value.path(delta_depth);
    chat::write_chunk_tail(value, nullptr, std::nullopt);
  }

  Filter filter;
  ToolCallIdMap ids;
  chat::IdMinter minter;
  ChatCompletionSettings settings;
  // The chunk up to the delta's members, as text and as a value, and the
  // text that closes a chunk of a running stream.
  std::string head_text;
  chat::TextOut::Frame head_frame;
  std::string running_tail;
  // The value of a chunk with an empty delta, and the containers around the
  // delta's members.
  Json prototype;
  chat::ValueOut::Path delta_path{};
  std::size_t delta_depth = 0;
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

  // What one filter result changes. `closing`: the stream ends, so a call
  // still without a name is announced as it is.
  Delta delta_for(FilterAggregatedResult& r, bool closing) {
    Delta d;
    d.reasoning = std::move(r.reasoning);
    d.content = std::move(r.content);
    d.citations = std::move(r.citations);
    for (AccumulatedToolCall& piece : r.tool_calls) {
      CallState& c = call_for(piece.index);
      if (!piece.id.empty()) c.model_id = piece.id;
      // Names arrive whole; the first one stands for the call.
      if (c.name.empty() && !piece.name.empty()) c.name = std::move(piece.name);
      c.held_arguments += piece.arguments;
    }
    // Calls with something to send, including held ones that a name freed.
    for (std::size_t i = 0; i < calls.size(); ++i) {
      CallState& c = calls[i];
      // A call without parameters may come with no arguments text at all;
      // clients parse the arguments as JSON, so it ends as an empty object.
      if (closing && !c.any_arguments && c.held_arguments.empty()) c.held_arguments = "{}";
      if (!c.held_arguments.empty()) c.any_arguments = true;
      if (!c.announced) {
        if (c.name.empty() && !closing) continue;
        c.announced = true;
        d.calls.push_back({i, &c.call_id, &c.name, std::move(c.held_arguments)});
      } else if (!c.held_arguments.empty()) {
        d.calls.push_back({i, nullptr, nullptr, std::move(c.held_arguments)});
      }
      c.held_arguments.clear();
    }
    if (!role_sent && (!d.empty() || closing)) {
      d.role = true;
      role_sent = true;
    }
    return d;
  }

  // A chunk of `d` ending with `reason` and `usage`. The prototype already
  // ends as a running chunk does, and running_tail is that end as text.
  Json to_json(Delta& d, const char* reason, const std::optional<ChatUsage>& usage = std::nullopt) const {
    Json chunk = prototype;
    chat::ValueOut out(chunk, delta_path, delta_depth);
    chat::write_delta(out, d, ids);
    if (reason != nullptr || usage) chat::write_chunk_tail(out, reason, usage);
    return chunk;
  }

  void to_text(Delta& d, const char* reason, const std::optional<ChatUsage>& usage, std::string& text) const {
    text += head_text;
    chat::TextOut out(text, head_frame);
    chat::write_delta(out, d, ids);
    if (reason == nullptr && !usage)
      text += running_tail;
    else
      chat::write_chunk_tail(out, reason, usage);
  }

  // A running chunk of only reasoning and content, straight from the filter
  // result.
  void text_only(FilterAggregatedResult& r, std::string& text) const {
    text += head_text;
    chat::TextOut out(text, head_frame);
    chat::write_delta_text(out, r.reasoning, r.content);
    text += running_tail;
  }

  bool holding_arguments() const noexcept {
    for (const CallState& c : calls)
      if (!c.held_arguments.empty()) return true;
    return false;
  }

  // Flushes the filter on the first call; later calls give an empty delta
  // with the same reason.
  Delta closing_delta(bool hit_token_limit) {
    if (finish_reason) return {};
    FilterAggregatedResult r = filter.flush_partials();
    Delta d = delta_for(r, true);
    // A limit cuts the turn whatever it held; otherwise calls end it as calls.
    finish_reason = hit_token_limit ? "length" : !calls.empty() ? "tool_calls" : "stop";
    return d;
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
  Delta d = state_->delta_for(r, false);
  if (!d.empty()) out.push_back(state_->to_json(d, nullptr));
  return out;
}

bool ChatCompletionStream::write_text(std::string_view token, std::string& out) {
  if (state_->finish_reason) return false;
  FilterAggregatedResult r = state_->filter.write_decoded(token);
  if (r.empty()) return false;
  // The common case, plain text after the first chunk, skips the Delta.
  if (state_->role_sent && r.tool_calls.empty() && r.citations.empty() && !state_->holding_arguments()) {
    state_->text_only(r, out);
    return true;
  }
  Delta d = state_->delta_for(r, false);
  if (d.empty()) return false;
  state_->to_text(d, nullptr, std::nullopt, out);
  return true;
}

Json ChatCompletionStream::finish(bool hit_token_limit, std::optional<ChatUsage> usage) {
  Delta d = state_->closing_delta(hit_token_limit);
  return state_->to_json(d, state_->finish_reason->c_str(), usage);
}

void ChatCompletionStream::finish_text(std::string& out, bool hit_token_limit, std::optional<ChatUsage> usage) {
  Delta d = state_->closing_delta(hit_token_limit);
  state_->to_text(d, state_->finish_reason->c_str(), usage, out);
}

const std::string& ChatCompletionStream::id() const noexcept { return state_->settings.id; }

std::vector<ChatCompletionStream::IssuedCall> ChatCompletionStream::issued_calls() const {
  std::vector<IssuedCall> out;
  for (const CallState& c : state_->calls) out.push_back({c.filter_index, c.model_id, c.call_id});
  return out;
}

}  // namespace tessil
