// Shutdown: stop accepting, let answers run for the grace, cut, end the loop.
#include "serve/shutdown.hpp"

#include <chrono>
#include <vector>

#include "serve/connection.hpp"
#include "serve/gateway_state.hpp"

namespace tessil::serve {
namespace {

// After the cut, the answers' last words and closes get this long before
// the loop is ended regardless (a client that reads nothing cannot hold it).
constexpr double kAfterCutSeconds = 0.9;

std::chrono::microseconds micros(double seconds) {
  return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

// A copy: acting on a connection may take it out of the set.
std::vector<Connection*> open_connections(const GatewayState& g) {
  return {g.connections.begin(), g.connections.end()};
}

}  // namespace

void begin_shutdown(GatewayState& g, double grace_seconds) {
  if (g.stopping.exchange(true)) return;
  error_code ignored;
  g.acceptor.close(ignored);
  g.accept_pause.cancel();
  g.on_last_connection = [&g] {
    g.grace_timer.cancel();
    g.hard_stop_timer.cancel();
  };
  for (Connection* c : open_connections(g)) c->stop_idle();
  if (g.connections.empty()) return;
  g.grace_timer.expires_after(micros(grace_seconds));
  g.grace_timer.async_wait([&g](const error_code& ec) {
    if (ec) return;
    g.cutting = true;
    for (Connection* c : open_connections(g)) c->cut();
  });
  g.hard_stop_timer.expires_after(micros(grace_seconds + kAfterCutSeconds));
  g.hard_stop_timer.async_wait([&g](const error_code& ec) {
    if (!ec) g.loop.stop();
  });
}

}  // namespace tessil::serve
