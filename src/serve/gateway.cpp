// The gateway's outer shell: settings checked, the listening socket, the
// accept loop and the event loop's thread. Each request then goes one way:
// connection (HTTP) -> routing (and access) -> chat exchange -> backend call,
// and the answer back through the connection; shutdown.cpp stops it all.
#include "serve/serve.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "serve/connection.hpp"
#include "serve/gateway_state.hpp"
#include "serve/shutdown.hpp"

namespace tessil::serve {

std::string validate(const ServeSettings& s) {
  if (s.max_streams == 0) return "the stream limit must be at least 1";
  if (s.workers != 0 && s.workers <= s.max_streams)
    return "the worker count must exceed the stream limit (refusals need a free worker)";
  if (s.max_body_bytes == 0) return "the body limit must be at least 1 byte";
  if (!(s.backend_timeout_seconds > 0) || !(s.connect_timeout_seconds > 0) || !(s.max_answer_seconds > 0))
    return "the backend timeouts must be positive";
  if (!(s.header_timeout_seconds > 0) || !(s.body_timeout_seconds > 0) || !(s.keep_alive_seconds > 0) ||
      !(s.send_timeout_seconds > 0))
    return "the client timeouts must be positive";
  if (s.max_header_bytes < 256 || s.max_headers == 0) return "the header limits must allow a request";
  if (s.max_event_bytes == 0 || s.max_answer_bytes == 0) return "the backend answer limits must be positive";
  if (s.port < 0 || s.port > 65535) return "the port must be within 0..65535";
  return {};
}

struct Gateway::Impl {
  explicit Impl(ServeSettings settings) : g(std::move(settings)) {}
  GatewayState g;
  int port = 0;
};

namespace {

void accept(GatewayState& g, std::size_t next = 0) {
  // Connections are dealt to the loops in turn.
  net::io_context& to = *g.loops[next % g.loops.size()];
  g.acceptor.async_accept(to, [&g, next](const error_code& ec, tcp::socket socket) {
    if (!g.acceptor.is_open() || g.stopping) return;
    if (ec) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      g.accept_pause.expires_after(std::chrono::milliseconds(50));
      g.accept_pause.async_wait([&g, next](const error_code& e) {
        if (!e) accept(g, next);
      });
      return;
    }
    auto c = std::make_shared<Connection>(g, std::move(socket));
    net::post(c->executor(), [c] { c->start(); });
    accept(g, next + 1);
  });
}

}  // namespace

Gateway::Gateway(ServeSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Gateway::~Gateway() = default;

bool Gateway::bind(std::string& error) {
  GatewayState& g = impl_->g;
  error = "cannot listen on " + g.s.host + ":" + std::to_string(g.s.port);
  error_code ec;
  tcp::resolver resolver(g.loop);
  const auto endpoints = resolver.resolve(g.s.host, std::to_string(g.s.port), tcp::resolver::passive, ec);
  if (ec || endpoints.empty()) return false;
  const tcp::endpoint at = *endpoints.begin();
  g.acceptor.open(at.protocol(), ec);
  if (!ec) g.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) g.acceptor.bind(at, ec);
  // A burst of clients connecting at once (hundreds of streams starting
  // together) must not overflow the queue; the kernel caps it at somaxconn.
  if (!ec) g.acceptor.listen(4096, ec);
  if (ec) {
    g.acceptor.close(ec);
    return false;
  }
  impl_->port = g.acceptor.local_endpoint().port();
  error.clear();
  return true;
}

int Gateway::port() const noexcept { return impl_->port; }

namespace {

// Runs one loop until it ends; a handler that throws (out of memory, most
// likely) leaves its connection to its deadline, the others go on.
void run_loop(GatewayState& g, net::io_context& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception&) {
      if (g.s.log) g.s.log("internal error in the event loop");
    }
  }
}

}  // namespace

void Gateway::run() {
  GatewayState& g = impl_->g;
  if (g.acceptor.is_open()) accept(g);
  // Loop 0 (accepting, the shutdown's timers) ends once the shutdown is
  // done; the others are held until then.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> held;
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < g.loops.size(); ++i) {
    held.push_back(net::make_work_guard(*g.loops[i]));
    threads.emplace_back([&g, i] { run_loop(g, *g.loops[i]); });
  }
  run_loop(g, g.loop);
  // Whatever is left on the other loops has been cut or has outlived the
  // grace: nothing waits for it.
  held.clear();
  for (std::size_t i = 1; i < g.loops.size(); ++i) g.loops[i]->stop();
  for (auto& t : threads) t.join();
}

void Gateway::shutdown(double grace_seconds) {
  GatewayState& g = impl_->g;
  net::post(g.loop, [&g, grace_seconds] { begin_shutdown(g, grace_seconds); });
}

std::size_t Gateway::active_streams() const noexcept { return impl_->g.active.load(); }

}  // namespace tessil::serve
