// Preparing a chat request's conversation for the templates: validation,
// tool-call numbering, escaping of special tokens and citations written back,
// in one walk over the messages. The result is plain data; each backend
// turns it into its engine's shape.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"
#include "prompt/conversation/special_tokens.hpp"

namespace tessil::prompt {

// One content item of a turn: `type` "text", "thinking" or "image" and the
// text that stands for it (escaped, citation tags written in).
struct PreparedContent {
  std::string_view type;
  std::string data;
};

// One tool call of a turn: its index and its parsed parameters.
struct PreparedToolCall {
  std::uint64_t index;
  const ToolCall* call;  // in the request
  Json parameters;
};

// One content item of a tool message, already checked (tool_result_text
// below accepts every one), and the call whose results it belongs to.
struct PreparedResult {
  std::uint32_t call;  // position among the turn's `result_calls`
  const Content* item;  // in the request
};

// Positions [begin, end) in one of the conversation's lists.
struct Range {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool empty() const noexcept { return begin == end; }
  std::size_t size() const noexcept { return end - begin; }
};

// A rendered turn. Consecutive tool messages merge into one "TOOL" turn whose
// results are grouped by call, groups in the order the calls first appear.
struct PreparedTurn {
  std::string_view role;  // "SYSTEM" | "USER" | "CHATBOT" | "TOOL" | "UNKNOWN"
  Range content;          // in PreparedConversation::content
  Range tool_calls;       // in ::tool_calls
  // "TOOL" turns only: the indices of the calls with results, in
  // ::result_calls, and the results in message order, in ::results.
  Range result_calls;
  Range results;
};

// The turns' parts live in one list each, so that preparing a conversation
// costs a handful of allocations whatever its length.
struct PreparedConversation {
  std::vector<PreparedTurn> turns;
  std::vector<PreparedContent> content;
  std::vector<PreparedToolCall> tool_calls;
  std::vector<std::uint64_t> result_calls;
  std::vector<PreparedResult> results;

  template <class T>
  static std::span<T> part(std::vector<T>& list, Range range) noexcept {
    return {list.data() + range.begin, range.size()};
  }
  template <class T>
  static std::span<const T> part(const std::vector<T>& list, Range range) noexcept {
    return {list.data() + range.begin, range.size()};
  }
};

// Prepares `messages`; fails with the first validation (or tool-call
// parameter) error in message order. Tool-call indices start at 1 when
// `documents_present` (index 0 presents the documents). Without
// `multipart_allowed` (Quorin 3 prompts cannot present multipart results), a
// top-level multipart item anywhere is refused before any per-message rule
// looks at the conversation. The result borrows from `messages`, which must
// outlive it.
Result<PreparedConversation, TessilError> prepare_conversation(const std::vector<Message>& messages,
                                                               bool documents_present,
                                                               const SpecialTokenEscaper& escaper,
                                                               bool multipart_allowed = true);

// The JSON text by which a tool call appears in the prompt.
std::string tool_call_text(std::uint64_t index, std::string_view name, const Json& parameters);

// The JSON text by which one content item of a tool message appears among
// the results. The item must have passed the walk's checks.
std::string tool_result_text(const Content& item, const SpecialTokenEscaper& escaper);


}  // namespace tessil::prompt
