// The one writer of a "chat.completion.chunk": its envelope, its delta
// (role, reasoning, content, tool-call deltas, citations) and its end
// (finish_reason, usage), written as text or as a value through the outs of
// json_out.hpp. Internal to the chat component; the stream adapter
// (completion_stream.cpp) decides what a delta holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "chat_completions/completion_parts.hpp"
#include "chat_completions/json_out.hpp"

namespace tessil::chat {

// A tool call's piece of a delta. The call's first delta announces it: its
// `call_...` id, type and name.
struct CallDelta {
  std::size_t index = 0;
  const std::string* announce_id = nullptr;    // set on the call's first delta
  const std::string* announce_name = nullptr;  // likewise
  std::string arguments;
};

// What one chunk changes.
struct Delta {
  bool role = false;
  std::optional<std::string> reasoning;
  std::optional<std::string> content;
  std::vector<CallDelta> calls;
  std::vector<FilterCitation> citations;

  bool empty() const noexcept { return !reasoning && !content && calls.empty() && citations.empty(); }
};

// The envelope up to the delta's first member; leaves four containers open
// (the chunk, `choices`, the choice, the delta).
template <class Out>
void write_chunk_head(Out& out, const ChatCompletionSettings& settings) {
  out.begin_object();
  out.key("id");
  out.string(settings.id);
  out.key("object");
  out.string("chat.completion.chunk");
  out.key("created");
  out.integer(settings.created);
  out.key("model");
  out.string(settings.model);
  out.key("choices");
  out.begin_array();
  out.item();
  out.begin_object();
  out.key("index");
  out.integer(std::int64_t{0});
  out.key("delta");
  out.begin_object();
}

// The delta's text members (most chunks have no others); the strings are
// moved out.
template <class Out>
void write_delta_text(Out& out, std::optional<std::string>& reasoning, std::optional<std::string>& content) {
  if (reasoning) {
    out.key("reasoning_content");
    out.string(std::move(*reasoning));
  }
  if (content) {
    out.key("content");
    out.string(std::move(*content));
  }
}

// The delta's members; its strings are moved out.
template <class Out>
void write_delta(Out& out, Delta& d, const ToolCallIdMap& ids) {
  if (d.role) {
    out.key("role");
    out.string("assistant");
  }
  write_delta_text(out, d.reasoning, d.content);
  if (!d.calls.empty()) {
    out.key("tool_calls");
    out.begin_array();
    for (CallDelta& c : d.calls) {
      out.item();
      out.begin_object();
      out.key("index");
      out.integer(std::uint64_t{c.index});
      if (c.announce_id) {
        out.key("id");
        out.string(*c.announce_id);
        out.key("type");
        out.string("function");
      }
      out.key("function");
      out.begin_object();
      if (c.announce_name) {
        out.key("name");
        out.string(*c.announce_name);
      }
      out.key("arguments");
      out.string(std::move(c.arguments));
      out.end_object();
      out.end_object();
    }
    out.end_array();
  }
  if (!d.citations.empty()) {
    out.key("citations");
    out.value(citations_json(d.citations, ids));
  }
}

// Closes the delta and the chunk: finish_reason (null while the stream
// runs) and `usage` when given. A running chunk (no reason, no usage) ends
// the same way every time, so callers may write that end once and reuse it.
template <class Out>
void write_chunk_tail(Out& out, const char* reason, const std::optional<ChatUsage>& usage) {
  out.end_object();
  out.key("logprobs");
  out.null();
  out.key("finish_reason");
  if (reason)
    out.string(reason);
  else
    out.null();
  out.end_object();
  out.end_array();
  if (usage) {
    out.key("usage");
    out.value(usage_json(*usage));
  }
  out.end_object();
}

}  // namespace tessil::chat
