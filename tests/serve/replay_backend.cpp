// The replaying test backend.
#include "replay_backend.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace tessil::serve::testing {

// A '<' with a '>' anywhere after it makes one token up to that '>', blanks included; otherwise a
// token takes at least one byte and grows until a blank, a '<' or 6 bytes. For example, "Hi
// there<|X|>" gives "Hi", " there", "<|X|>", and " answer" splits into " answe" and "r".
std::vector<std::string> cut_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end;
    if (text[pos] == '<' && text.find('>', pos) != std::string::npos) {
      end = text.find('>', pos) + 1;
    } else {
      // The first byte is always taken, so a leading blank stays with its word. The cap counts
      // bytes, and the token is then extended over UTF-8 continuation bytes (10xxxxxx), so no
      // character is split even if that passes 6 bytes.
      end = pos + 1;
      while (end < text.size() && text[end] != ' ' && text[end] != '<' && end - pos < 6) ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    tokens.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return tokens;
}

namespace {

// The number after `word` in the prompt, or `otherwise`.
long marker(const std::string& prompt, const std::string& word, long otherwise) {
  // Only the first occurrence counts, and strtol gives 0 when no digits follow, so "delay-us:2000"
  // gives 2000 but "delay-us:x" gives 0.
  const std::size_t at = prompt.find(word);
  if (at == std::string::npos) return otherwise;
  return std::strtol(prompt.c_str() + at + word.size(), nullptr, 10);
}

// Takes the run of letters, digits, '_' and '-' right after `word`, so "replay:prose-2000
// delay-us:5" gives "prose-2000". The result is empty when `word` is absent or a blank follows it.
std::string name_after(const std::string& prompt, const std::string& word) {
  const std::size_t at = prompt.find(word);
  if (at == std::string::npos) return {};
  std::size_t end = at + word.size();
  while (end < prompt.size() && (std::isalnum(static_cast<unsigned char>(prompt[end])) || prompt[end] == '_' ||
                                 prompt[end] == '-'))
    ++end;
  return prompt.substr(at + word.size(), end - at - word.size());
}

}  // namespace

// The packaged cpp-httplib listens with a backlog of 5; the load test opens
// 64 connections at once (the gateway does the same).
struct Server : httplib::Server {
  void widen_backlog() { ::listen(svr_sock_, 4096); }
};

// The state shared by the request handler, start() and stop(). `m` guards `last_body` because
// handlers run on pool threads, and a stalled replay polls `stopping`.
struct ReplayBackend::Impl {
  std::string data_dir;
  Server server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex m;
  std::string last_body;

  std::vector<std::string> tokens_for(const std::string& prompt) {
    const std::string name = name_after(prompt, "replay:");
    if (name.rfind("prose-", 0) == 0) {
      // For example, prose-3 gives six tokens: the two tags, " w1", " w2", " w3" and
      // "<|END_TEXT|>". A count with no digits gives the tags alone.
      const long n = std::strtol(name.c_str() + 6, nullptr, 10);
      // The Quorin 5 prompt leaves the model in its reasoning block.
      std::vector<std::string> t = {"<|END_THINKING|>", "<|START_TEXT|>"};
      for (long i = 1; i <= n; ++i) {
        std::string word = " w";
        word += std::to_string(i);
        t.push_back(std::move(word));
      }
      t.push_back("<|END_TEXT|>");
      return t;
    }
    // This is the answer used when the prompt names no recording.
    std::string text = "The answer is short.<|END_THINKING|><|START_TEXT|>Hello there.<|END_TEXT|>";
    if (!name.empty()) {
      std::ifstream in(data_dir + "/" + name + ".txt");
      std::stringstream ss;
      ss << in.rdbuf();
      // Trailing newlines are stripped so the replay does not end in a newline token.
      text = ss.str();
      while (!text.empty() && text.back() == '\n') text.pop_back();
    }
    return cut_tokens(text);
  }
};

ReplayBackend::ReplayBackend(std::string data_dir) : impl_(std::make_unique<Impl>()) {
  impl_->data_dir = std::move(data_dir);
  Impl& b = *impl_;
  // Each streamed replay holds one worker for its whole length, so this bounds how many replays
  // run at once.
  b.server.new_task_queue = [] { return new httplib::ThreadPool(160); };
  b.server.set_tcp_nodelay(true);
  auto handler = [this, &b](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    {
      std::lock_guard l(b.m);
      b.last_body = req.body;
    }
    const bool v1 = req.path == "/v1/completions";
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.contains("prompt") || !body["prompt"].is_string()) {
      res.status = 400;
      res.set_content(R"({"error":{"message":"replay backend: no prompt"}})", "application/json");
      return;
    }
    const std::string prompt = body["prompt"];
    if (const long status = marker(prompt, "status:", 0); status != 0) {
      res.status = static_cast<int>(status);
      res.set_content("replay backend: injected failure", "text/plain");
      return;
    }
    // The provider runs after the handler returns; the shared pointer keeps the tokens alive for
    // it without copying the vector.
    auto tokens = std::make_shared<std::vector<std::string>>(b.tokens_for(prompt));
    const char* limit_key = v1 ? "max_tokens" : "n_predict";
    bool limited = false;
    // Only a non-negative integer below the token count cuts the replay. For example, prose-3 with
    // n_predict 4 keeps the two tags, " w1" and " w2", and the final event reports the limit stop.
    if (body.contains(limit_key) && body[limit_key].is_number_unsigned() &&
        body[limit_key].get<std::size_t>() < tokens->size()) {
      tokens->resize(body[limit_key].get<std::size_t>());
      limited = true;
    }
    // The default -1 never equals a loop index, which starts at 0, so an absent marker never
    // fires; error-after:0 fires before the first token.
    const long delay_us = marker(prompt, "delay-us:", 0);
    const long error_after = marker(prompt, "error-after:", -1);
    const long drop_after = marker(prompt, "drop-after:", -1);
    const long stall_after = marker(prompt, "stall-after:", -1);
    const bool stamped = prompt.find("stamp-tokens") != std::string::npos;
    // This is a rough prompt size of one token per four bytes, reported in the usage figures.
    const std::size_t prompt_tokens = prompt.size() / 4;
    // The releaser passed with the provider lowers `active` again once the response ends, whether
    // it finished, failed or was cut.
    ++active;
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, &b, tokens, v1, limited, delay_us, error_after, drop_after, stall_after, stamped, prompt_tokens](
            std::size_t, httplib::DataSink& sink) {
          auto send = [&](const nlohmann::json& event) {
            const std::string line = "data: " + event.dump() + "\n\n";
            return sink.write(line.data(), line.size());
          };
          // The loop runs one step past the last token, so a marker equal to the token count still
          // fires after all tokens have been sent; the break below then leaves the loop.
          for (std::size_t i = 0; i <= tokens->size(); ++i) {
            const long n = static_cast<long>(i);
            if (n == error_after) {
              send({{"error", {{"message", "replay backend: injected failure"}, {"code", 500}}}});
              sink.done();
              ++finished;
              return true;
            }
            // When the provider returns false, cpp-httplib ends the response and the client sees a
            // cut stream.
            if (n == drop_after) return false;  // closes the connection mid-stream
            // The wait lasts at most 6000 × 10 ms = 60 s, or less once stop() sets `stopping`. The
            // single newline then shows whether the client is still there; if it is, the replay
            // goes on.
            if (n == stall_after) {
              // Silence; a write now and then (an SSE comment would reset
              // the reader's timeout, so only after the long wait) tells
              // when the client is gone.
              for (int waited = 0; waited < 6000 && !b.stopping; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!sink.write("\n", 1)) {
                ++cancelled;
                return false;
              }
            }
            if (i == tokens->size()) break;
            if (delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            std::string t = (*tokens)[i];
            // Only tokens that begin with a blank (prose words) get the stamp; tags never do. The
            // steady clock matches the load test's clock only within one process.
            if (stamped && t.front() == ' ')
              t.append(":").append(std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count()));
            const nlohmann::json event =
                v1 ? nlohmann::json{{"id", "cmpl-replay"},
                                    {"object", "text_completion"},
                                    {"choices", {{{"index", 0}, {"text", t}, {"finish_reason", nullptr}}}}}
                   : nlohmann::json{{"content", t}, {"stop", false}};
            if (!send(event)) {
              ++cancelled;
              return false;
            }
          }
          // The v1 dialect ends with an empty choice that carries finish_reason and usage, then
          // "[DONE]". The native dialect ends with a stop event that carries the counts.
          if (v1) {
            send({{"id", "cmpl-replay"},
                  {"object", "text_completion"},
                  {"choices", {{{"index", 0}, {"text", ""}, {"finish_reason", limited ? "length" : "stop"}}}},
                  {"usage", {{"prompt_tokens", prompt_tokens}, {"completion_tokens", tokens->size()}}}});
            const std::string done = "data: [DONE]\n\n";
            sink.write(done.data(), done.size());
          } else {
            send({{"content", ""},
                  {"stop", true},
                  {"stopped_limit", limited},
                  {"tokens_evaluated", prompt_tokens},
                  {"tokens_predicted", tokens->size()}});
          }
          sink.done();
          ++finished;
          return true;
        },
        [this](bool) { --active; });
  };
  b.server.Post("/completion", handler);
  b.server.Post("/v1/completions", handler);
}

ReplayBackend::~ReplayBackend() { stop(); }

// A port of 0 binds any free port. On bind failure the method returns -1 and starts no thread.
int ReplayBackend::start(int port) {
  Impl& b = *impl_;
  const int bound = port == 0 ? b.server.bind_to_any_port("127.0.0.1") : (b.server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return -1;
  // The backlog can only be widened after the socket is bound, and it must be done before the
  // listener thread starts accepting.
  b.server.widen_backlog();
  b.thread = std::thread([&b] { b.server.listen_after_bind(); });
  while (!b.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

void ReplayBackend::stop() {
  Impl& b = *impl_;
  // `stopping` is set first so a stalled replay leaves its wait within about 10 ms rather than
  // holding up the shutdown.
  b.stopping = true;
  b.server.stop();
  if (b.thread.joinable()) b.thread.join();
}

std::string ReplayBackend::last_body() const {
  std::lock_guard l(impl_->m);
  return impl_->last_body;
}

}  // namespace tessil::serve::testing
