// Shutdown: stop accepting, let answers run for the grace, cut, end the loops.
#include "serve/shutdown.hpp"

#include <chrono>

#include "serve/connection.hpp"
#include "serve/gateway_state.hpp"

namespace tessil::serve {
namespace {

// After the cut, the answers' last words and closes get this long before
// the loops are ended regardless (a client that reads nothing cannot hold
// them).
constexpr double kAfterCutSeconds = 0.9;

std::chrono::microseconds micros(double seconds) {
  return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

// Each connection is acted on from its own loop.
template <class F>
void on_each_connection(GatewayState& g, F act) {
  for (auto& c : g.open_connections()) net::post(c->executor(), [c, act] { act(*c); });
}

}  // namespace

void begin_shutdown(GatewayState& g, double grace_seconds) {
  if (g.stopping.exchange(true)) return;
  error_code ignored;
  g.acceptor.close(ignored);
  g.accept_pause.cancel();
  {
    std::lock_guard l(g.connections_m);
    if (g.connections.empty()) return;
    // From whichever loop the last connection goes on.
    g.on_last_connection = [&g] {
      net::post(g.loop, [&g] {
        g.grace_timer.cancel();
        g.hard_stop_timer.cancel();
      });
    };
  }
  on_each_connection(g, [](Connection& c) { c.stop_idle(); });
  g.grace_timer.expires_after(micros(grace_seconds));
  g.grace_timer.async_wait([&g](const error_code& ec) {
    if (ec) return;
    g.cutting = true;
    on_each_connection(g, [](Connection& c) { c.cut(); });
  });
  g.hard_stop_timer.expires_after(micros(grace_seconds + kAfterCutSeconds));
  g.hard_stop_timer.async_wait([&g](const error_code& ec) {
    if (!ec)
      for (auto& loop : g.loops) loop->stop();
  });
}

}  // namespace tessil::serve
