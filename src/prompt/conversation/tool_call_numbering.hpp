// Tool-call numbering: the index by which a prompt presents each tool call.
//
// The renderer writes these indices into the prompt and the model cites its
// sources by them, so the citation document lookup and the chat-completions
// layer's map of call ids (src/chat_completions/request_reader.cpp) must number exactly
// the same way: all three use this one class, fed in message order with, for
// a tool message, its tool_call_id and, for any other message, the id of each
// of its tool calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessil::prompt {

class ToolCallNumbering {
 public:
  // With documents, index 0 belongs to them (the prompt presents them as the
  // results of a tool call with id 0) and caller ids start at 1. No caller id
  // ever maps to the documents' index.
  explicit ToolCallNumbering(bool documents_present) : next_(documents_present ? 1 : 0) {}

  // The index of `id`, giving it the next free index on first sight.
  std::uint64_t index_of(std::string_view id) {
    auto [it, inserted] = indices_.try_emplace(std::string(id), next_);
    if (inserted) ++next_;
    return it->second;
  }

  // Number of indices handed out so far, the documents' included.
  std::uint64_t count() const noexcept { return next_; }

 private:
  std::unordered_map<std::string, std::uint64_t> indices_;
  std::uint64_t next_;
};

}  // namespace tessil::prompt
