// The chat-completions gateway behind `tessil serve`: an HTTP server that
// renders each chat-completions request into a Quorin prompt, streams the
// completion from a raw-completion backend, runs it through the filter and
// answers with chat-completion chunks (or one chat completion).
//
// Boundary: this is the only part of the project that speaks HTTP. It is not
// part of the library (libtessil and its installed headers know nothing of
// HTTP or of Boost.Beast); the `tessil` command and the tests use it. The
// gateway keeps no state between requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "serve/backend.hpp"
#include "tessil/chat_completions.hpp"

namespace tessil::serve {

struct ServeSettings {
  BackendTarget backend;  // where completions come from, and in which dialect
  ChatFormat format = ChatFormat::Qrn5;
  // The one model this gateway serves (GET /v1/models, the chunks' `model`);
  // empty: the format's name.
  std::string model;
  std::string host = "127.0.0.1";
  int port = 8000;  // 0: any free port (see Gateway::port)

  // Chat requests handled at once; the next one gets 503 with Retry-After.
  std::size_t max_streams = 64;
  // Kept for the command line's sake: connections cost no thread any more
  // (one event loop serves them all). When set it must still exceed
  // max_streams, as it always had to.
  std::size_t workers = 0;
  // Event loop threads (each serves its share of the connections and their
  // backend requests); 0: one per core.
  std::size_t loop_threads = 0;
  std::size_t max_body_bytes = 8u << 20;  // larger request bodies: 413, whatever their framing
  int retry_after_seconds = 1;
  // The backend may stay silent this long (before its first byte and between
  // pieces) before the request fails.
  double backend_timeout_seconds = 60;
  double connect_timeout_seconds = 5;
  double keep_alive_seconds = 5;  // an idle client connection must start its next request within this

  // Limits of a client's request. Its headers (from its first byte, or from
  // the connection's start) must arrive within header_timeout; its body
  // within body_timeout plus one second per 64 KiB it may hold. The request
  // line and headers together are at most max_header_bytes (431 beyond),
  // in at most max_headers fields.
  double header_timeout_seconds = 10;
  double body_timeout_seconds = 10;
  std::size_t max_header_bytes = 16u << 10;
  std::size_t max_headers = 100;
  // A client that takes none of an answer's bytes for this long is dropped.
  double send_timeout_seconds = 30;
  // `max_tokens` (or `max_completion_tokens`) above this is a 400; `stop`
  // has at most max_stops entries of at most max_stop_bytes each.
  std::uint64_t max_tokens_limit = 1u << 20;
  std::size_t max_stops = 4;
  std::size_t max_stop_bytes = 1024;

  // Limits of the backend's answer; one that is hit ends the answer as a
  // broken backend does (502 before the stream, an error event in it).
  std::size_t max_event_bytes = 1u << 20;      // one event (a line without its end counts)
  std::size_t max_answer_bytes = 64u << 20;    // one whole answer, as sent
  double max_answer_seconds = 600;             // from the request to the answer's end

  // Required bearer token; empty: no check. Never logged.
  std::string api_key;
  // One line per request (method, path, status; never bodies or headers).
  // Empty: no log.
  std::function<void(std::string_view)> log;
};

// Checks the settings before a gateway is built (message names the setting).
std::string validate(const ServeSettings& settings);

class Gateway {
 public:
  explicit Gateway(ServeSettings settings);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Binds the listening socket; false with `error` set when it cannot.
  bool bind(std::string& error);
  // The bound port (after bind).
  int port() const noexcept;
  // Runs the event loop on the calling thread until shutdown() ends it;
  // returns once every connection is done (at the latest a second after
  // the grace).
  void run();
  // Stops accepting; running requests continue. Then, after `grace_seconds`,
  // the streams still running are cut (their backend requests cancelled, an
  // error event sent) so that run() returns. Safe from any thread; returns at
  // once.
  void shutdown(double grace_seconds);

  // Chat requests running now (for /health and the tests).
  std::size_t active_streams() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessil::serve
