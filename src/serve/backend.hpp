// The two raw-completion dialects the gateway talks to, as plain data: the
// request body built from a chat request, and the meaning of each event the
// backend streams back. No I/O here (backend_call does that).
//
//   completion      POST {"prompt", "stream": true, "n_predict", "stop", ...}
//                   events carry `content`; the last has "stop": true
//   v1-completions  POST {"model", "prompt", "stream": true, "max_tokens", ...}
//                   events carry choices[0].text; the stream ends with [DONE]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessil/chat_completions.hpp"

namespace tessil::serve {

enum class BackendKind { Completion, V1Completions };

// "completion", "v1-completions"; nullopt for anything else.
std::optional<BackendKind> backend_kind_from_name(std::string_view name) noexcept;
std::string_view to_string(BackendKind kind) noexcept;

struct BackendTarget {
  BackendKind kind = BackendKind::Completion;
  std::string origin;  // "http://host[:port]"
  std::string path;    // the endpoint, e.g. "/completion"
  // `model` sent to a v1-completions backend; empty: the served model's name.
  std::string model;
};

// Reads "http://host[:port][/path]". Without a path the kind's endpoint is
// used ("/completion" or "/v1/completions"); without an explicit kind, a path
// ending in "/v1/completions" selects that dialect. Error text on failure.
std::optional<BackendTarget> parse_backend_url(std::string_view url, std::optional<BackendKind> kind,
                                               std::string& error);

// The backend request body for a prompt: the sampling keys the chat request
// carried (max_tokens or max_completion_tokens, temperature, top_p, seed,
// top_k, min_p, presence/frequency/repetition penalties, logit_bias) under
// the dialect's names, and `stop` (also applied by the filter) so that the
// backend stops early. Always streamed.
std::string backend_body(const BackendTarget& target, const std::string& prompt, const ChatRequest& request,
                         const Json& stop, const std::string& model);

// What one backend event means.
struct BackendEvent {
  std::string text;            // the next piece of the completion
  bool end = false;            // the backend says the completion is over
  bool hit_token_limit = false;
  std::optional<ChatUsage> usage;
  std::string error;  // non-empty: the backend reported an error
};

// Reads the data of one server-sent event ("[DONE]" included).
BackendEvent read_backend_event(BackendKind kind, std::string_view data);

}  // namespace tessil::serve
