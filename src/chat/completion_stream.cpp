// The stream adapter: filter results in, chat-completion chunks out.
// External interface: ChatCompletionStream (tessil/chat_completions.hpp).
//
// Clients accumulate tool calls by `index` and take `id`, `type` and the name
// from the first delta of an index, then concatenate `function.arguments`.
// So each call gets a dense index of its own and its first delta waits until
// its name is known; argument pieces that come before it are held and sent
// with it.
//
// A write first becomes a Delta (what changed), which is then written either
// as a JSON value or straight as JSON text; the text path appends to a
// prefix rendered once per stream, which keeps the adapter's cost per token
// close to the filter's own.
#include <utility>

#include "chat/completion_parts.hpp"
#include "json/json_text.hpp"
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

struct CallDelta {
  std::size_t index = 0;
  const CallState* announce = nullptr;  // set on the call's first delta
  std::string arguments;
};

struct Delta {
  bool role = false;
  std::optional<std::string> reasoning;
  std::optional<std::string> content;
  std::vector<CallDelta> calls;
  std::vector<FilterCitation> citations;

  bool empty() const noexcept { return !reasoning && !content && calls.empty() && citations.empty(); }
};

}  // namespace

struct ChatCompletionStream::State {
  State(const FilterOptions& options, ToolCallIdMap map, ChatCompletionSettings s, const std::string& request_model)
      : filter(options), ids(std::move(map)), minter(s.seed),
        settings(chat::complete_settings(std::move(s), request_model, minter)) {
    prefix = "{\"id\":";
    json::append_json_string(prefix, settings.id);
    prefix += ",\"object\":\"chat.completion.chunk\",\"created\":" + std::to_string(settings.created) + ",\"model\":";
    json::append_json_string(prefix, settings.model);
    prefix += ",\"choices\":[{\"index\":0,\"delta\":{";
  }

  Filter filter;
  ToolCallIdMap ids;
  chat::IdMinter minter;
  ChatCompletionSettings settings;
  std::string prefix;  // the chunk's text up to the delta's fields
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
      if (!c.announced) {
        if (c.name.empty() && !closing) continue;
        c.announced = true;
        d.calls.push_back({i, &c, std::move(c.held_arguments)});
      } else if (!c.held_arguments.empty()) {
        d.calls.push_back({i, nullptr, std::move(c.held_arguments)});
      }
      c.held_arguments.clear();
    }
    if (!role_sent && (!d.empty() || closing)) {
      d.role = true;
      role_sent = true;
    }
    return d;
  }

  Json to_json(Delta& d, const char* reason) const {
    Json delta = Json::object();
    if (d.role) delta["role"] = "assistant";
    if (d.reasoning) delta["reasoning_content"] = std::move(*d.reasoning);
    if (d.content) delta["content"] = std::move(*d.content);
    if (!d.calls.empty()) {
      Json& list = delta["tool_calls"] = Json::array();
      for (CallDelta& c : d.calls) {
        Json entry = Json::object();
        entry["index"] = c.index;
        Json function = Json::object();
        if (c.announce) {
          entry["id"] = c.announce->call_id;
          entry["type"] = "function";
          function["name"] = c.announce->name;
        }
        function["arguments"] = std::move(c.arguments);
        entry["function"] = std::move(function);
        list.push_back(std::move(entry));
      }
    }
    if (!d.citations.empty()) delta["citations"] = chat::citations_json(d.citations, ids);
    Json choice = Json::object();
    choice["index"] = 0;
    choice["delta"] = std::move(delta);
    choice["logprobs"] = nullptr;
    choice["finish_reason"] = reason ? Json(reason) : Json(nullptr);
    Json chunk = Json::object();
    chunk["id"] = settings.id;
    chunk["object"] = "chat.completion.chunk";
    chunk["created"] = settings.created;
    chunk["model"] = settings.model;
    chunk["choices"] = Json::array();
    chunk["choices"].push_back(std::move(choice));
    return chunk;
  }

  // The same chunk as compact text, byte for byte what to_json(...).dump()
  // gives.
  void to_text(const Delta& d, const char* reason, std::string& out) const {
    out += prefix;
    char sep = ' ';
    const auto field = [&](const char* name) {
      if (sep == ',') out += ',';
      sep = ',';
      out += name;
    };
    if (d.role) field("\"role\":\"assistant\"");
    if (d.reasoning) {
      field("\"reasoning_content\":");
      json::append_json_string(out, *d.reasoning);
    }
    if (d.content) {
      field("\"content\":");
      json::append_json_string(out, *d.content);
    }
    if (!d.calls.empty()) {
      field("\"tool_calls\":[");
      for (std::size_t i = 0; i < d.calls.size(); ++i) {
        const CallDelta& c = d.calls[i];
        if (i) out += ',';
        out += "{\"index\":" + std::to_string(c.index);
        if (c.announce) {
          out += ",\"id\":";
          json::append_json_string(out, c.announce->call_id);
          out += ",\"type\":\"function\",\"function\":{\"name\":";
          json::append_json_string(out, c.announce->name);
          out += ",\"arguments\":";
        } else {
          out += ",\"function\":{\"arguments\":";
        }
        json::append_json_string(out, c.arguments);
        out += "}}";
      }
      out += ']';
    }
    if (!d.citations.empty()) {
      field("\"citations\":");
      out += chat::citations_json(d.citations, ids).dump();
    }
    out += "},\"logprobs\":null,\"finish_reason\":";
    if (reason) {
      out += '"';
      out += reason;
      out += '"';
    } else {
      out += "null";
    }
    out += "}]";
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
  Delta d = state_->delta_for(r, false);
  if (d.empty()) return false;
  state_->to_text(d, nullptr, out);
  out += '}';
  return true;
}

Json ChatCompletionStream::finish(bool hit_token_limit, std::optional<ChatUsage> usage) {
  Delta d = state_->closing_delta(hit_token_limit);
  Json last = state_->to_json(d, state_->finish_reason->c_str());
  if (usage) last["usage"] = chat::usage_json(*usage);
  return last;
}

void ChatCompletionStream::finish_text(std::string& out, bool hit_token_limit, std::optional<ChatUsage> usage) {
  Delta d = state_->closing_delta(hit_token_limit);
  state_->to_text(d, state_->finish_reason->c_str(), out);
  if (usage) {
    out += ",\"usage\":";
    out += chat::usage_json(*usage).dump();
  }
  out += '}';
}

const std::string& ChatCompletionStream::id() const noexcept { return state_->settings.id; }

std::vector<ChatCompletionStream::IssuedCall> ChatCompletionStream::issued_calls() const {
  std::vector<IssuedCall> out;
  for (const CallState& c : state_->calls) out.push_back({c.filter_index, c.model_id, c.call_id});
  return out;
}

}  // namespace tessil
