// Test support: accumulates chat-completion chunks the way a client does, and
// keeps every chunk a test produced in a JSON-lines file under the build tree,
// where the Node check validates them against the official client library.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessil/chat_completions.hpp"

namespace tessil::chat_test {

// One file per test program; each stream is one line holding its chunks.
inline void log_stream(const std::vector<Json>& chunks) {
#ifdef TESSIL_CHUNK_DIR
  static std::ofstream out(std::string(TESSIL_CHUNK_DIR) + "/cpp_chunks.jsonl", std::ios::trunc);
  out << Json(chunks).dump() << '\n';
  out.flush();
#else
  (void)chunks;
#endif
}

struct Call {
  std::string id;
  std::string type;
  std::string name;
  std::string arguments;
  int id_deltas = 0;  // how many deltas carried an id (a client expects one)
};

struct Accumulated {
  std::string role;
  std::string content;
  std::string reasoning;
  std::map<std::uint64_t, Call> calls;
  Json citations = Json::array();
  std::string finish_reason;
  Json usage;
  int chunks = 0;
};

// Folds chunks as a streaming client does, checking the envelope as it goes.
inline Accumulated accumulate(const std::vector<Json>& chunks) {
  Accumulated a;
  for (const Json& chunk : chunks) {
    ++a.chunks;
    EXPECT_EQ(chunk.at("object"), "chat.completion.chunk");
    EXPECT_EQ(chunk.at("choices").size(), 1u);
    const Json& choice = chunk.at("choices").at(0);
    const Json& delta = choice.at("delta");
    if (delta.contains("role")) {
      EXPECT_EQ(a.chunks, 1) << "role on a later chunk";
      a.role = delta["role"];
    }
    if (delta.contains("content")) a.content += delta["content"].get<std::string>();
    if (delta.contains("reasoning_content")) a.reasoning += delta["reasoning_content"].get<std::string>();
    if (delta.contains("tool_calls"))
      for (const Json& t : delta["tool_calls"]) {
        Call& c = a.calls[t.at("index").get<std::uint64_t>()];
        if (t.contains("id")) {
          c.id = t["id"];
          ++c.id_deltas;
        }
        if (t.contains("type")) c.type = t["type"];
        if (t.contains("function")) {
          if (t["function"].contains("name")) c.name = t["function"]["name"];
          if (t["function"].contains("arguments")) c.arguments += t["function"]["arguments"].get<std::string>();
        }
      }
    if (delta.contains("citations"))
      for (const Json& c : delta["citations"]) a.citations.push_back(c);
    if (!choice.at("finish_reason").is_null()) a.finish_reason = choice["finish_reason"];
    if (chunk.contains("usage")) a.usage = chunk["usage"];
  }
  return a;
}

}  // namespace tessil::chat_test
