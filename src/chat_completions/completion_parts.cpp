// Ids, identity, citations and usage for chat-completion objects
// (completion_parts.hpp).
#include "chat_completions/completion_parts.hpp"

#include <ctime>

namespace tessil::chat {

IdMinter::IdMinter(std::uint64_t seed) : rng_(seed != 0 ? seed : (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()) {}

std::string IdMinter::letters(std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, '0');
  // The modulo bias of 2^64 draws over 62 letters is far below anything
  // that matters for uniqueness.
  for (char& c : out) c = kAlphabet[rng_() % 62];
  return out;
}

ChatCompletionSettings complete_settings(ChatCompletionSettings settings, const std::string& request_model,
                                         IdMinter& minter) {
  if (settings.id.empty()) settings.id = minter.completion_id();
  if (settings.model.empty()) settings.model = request_model;
  if (settings.created == 0) settings.created = static_cast<std::int64_t>(std::time(nullptr));
  return settings;
}

Json citations_json(const std::vector<FilterCitation>& citations, const ToolCallIdMap& ids) {
  Json out = Json::array();
  for (const FilterCitation& c : citations) {
    Json sources = Json::array();
    for (const Source& s : c.sources) {
      Json source = {{"tool_call_index", s.tool_call_index}, {"tool_result_indices", s.tool_result_indices}};
      if (const std::string* id = ids.id_of(s.tool_call_index)) source["tool_call_id"] = *id;
      // A result without a document id has "" in the filter's list; chat
      // clients get only the ids there are.
      Json document_ids = Json::array();
      for (const std::string& id : s.document_ids)
        if (!id.empty()) document_ids.push_back(id);
      if (!document_ids.empty()) source["document_ids"] = std::move(document_ids);
      sources.push_back(std::move(source));
    }
    out.push_back({{"start_index", c.start_index},
                   {"end_index", c.end_index},
                   {"text", c.text},
                   {"is_thinking", c.is_thinking},
                   {"sources", std::move(sources)}});
  }
  return out;
}

Json usage_json(const ChatUsage& usage) {
  return {{"prompt_tokens", usage.prompt_tokens},
          {"completion_tokens", usage.completion_tokens},
          {"total_tokens", usage.prompt_tokens + usage.completion_tokens}};
}

}  // namespace tessil::chat
