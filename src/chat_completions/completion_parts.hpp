// Pieces shared by the stream adapter and the whole-output form: fresh ids,
// the completion's identity, citations and usage in their JSON shape.
// Internal to the chat component; the public surface is
// tessil/chat_completions.hpp.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tessil/chat_completions.hpp"

namespace tessil::chat {

// Hands out "call_..." and "chatcmpl-..." ids: random letters and digits, so
// that ids from separate answers of one conversation never meet.
class IdMinter {
 public:
  explicit IdMinter(std::uint64_t seed);
  std::string call_id() { return "call_" + letters(24); }
  std::string completion_id() { return "chatcmpl-" + letters(29); }

 private:
  std::string letters(std::size_t n);
  std::mt19937_64 rng_;
};

// The settings with the blanks filled: an id, the model, the current time.
ChatCompletionSettings complete_settings(ChatCompletionSettings settings, const std::string& request_model,
                                         IdMinter& minter);

// The `citations` extension: our citation records, each source also naming
// the caller's id of the cited call when the request had one, and the ids of
// the cited documents that have one.
Json citations_json(const std::vector<FilterCitation>& citations, const ToolCallIdMap& ids);

Json usage_json(const ChatUsage& usage);

}  // namespace tessil::chat
