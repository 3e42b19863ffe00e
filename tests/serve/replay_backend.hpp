// A raw-completion server for the gateway's tests: it replays recorded model
// outputs token by token in both dialects (POST /completion and POST
// /v1/completions), so the gateway can be tried without a model.
//
// What a request gets is chosen by words in its prompt (the user's message
// carries them through the gateway's rendering):
//   replay:NAME       the recording data/NAME.txt; replay:prose-N: the end
//                     of reasoning and start of the answer (2 tokens), then
//                     N tokens " w1", " w2", ... (default: a short answer)
//   delay-us:N        pause N microseconds before each token
//   error-after:N     after N tokens, an error event, then the end
//   drop-after:N      after N tokens, the connection closes mid-stream
//   stall-after:N     after N tokens, silence until the client goes away
//   status:N          answer HTTP status N with an error text
//   stamp-tokens      each prose token gets ":<steady clock ns>" at sending
//                     (the load test's latency probe; same process only)
// The token limit of the request (n_predict / max_tokens) cuts the replay
// and is reported as the limit stop.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessil::serve::testing {

// Cuts text the way a tokenizer might: tags and special tokens whole, prose
// word by word (each word with its leading blank).
std::vector<std::string> cut_tokens(const std::string& text);

class ReplayBackend {
 public:
  explicit ReplayBackend(std::string data_dir);
  ~ReplayBackend();

  // Listens on 127.0.0.1 (port 0: any free port); returns the port.
  int start(int port = 0);
  void stop();

  std::atomic<int> requests{0};
  std::atomic<int> finished{0};   // replays that reached their end
  std::atomic<int> cancelled{0};  // replays whose client went away first
  std::atomic<int> active{0};

  // The body of the last request (JSON text).
  std::string last_body() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessil::serve::testing
