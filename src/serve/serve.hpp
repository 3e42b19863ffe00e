// The chat-completions gateway behind `tessil serve`: an HTTP server that
// renders each chat-completions request into a Quorin prompt, streams the
// completion from a raw-completion backend, runs it through the filter and
// answers with chat-completion chunks (or one chat completion).
//
// Boundary: this is the only part of the project that speaks HTTP. It is not
// part of the library (libtessil and its installed headers know nothing of
// HTTP or of cpp-httplib); the `tessil` command and the tests use it. The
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
  // HTTP worker threads. Each open client connection holds one (keep-alive
  // included), so it must exceed max_streams for refusals to be answered;
  // 0: max_streams + 8.
  std::size_t workers = 0;
  std::size_t max_body_bytes = 8u << 20;  // larger request bodies: 413
  int retry_after_seconds = 1;
  // The backend may stay silent this long (before its first byte and between
  // pieces) before the request fails.
  double backend_timeout_seconds = 60;
  double connect_timeout_seconds = 5;
  double keep_alive_seconds = 5;  // idle client connections are closed after this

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
  // Serves until shutdown() ends it; returns once every connection is done.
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
