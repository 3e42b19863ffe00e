// The gateway's shared state: its loops, the connection set, the request
// log and the stream slots.
#include "serve/gateway_state.hpp"

#include <thread>

#include "serve/log_line.hpp"

namespace tessil::serve {
namespace {

// With no count given, there is one loop per hardware thread. The max keeps at least one loop when
// hardware_concurrency reports 0. Each io_context is built with a concurrency hint of 1, since one
// thread runs it.
std::vector<std::unique_ptr<net::io_context>> make_loops(std::size_t n) {
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<net::io_context>> loops;
  for (std::size_t i = 0; i < n; ++i) loops.push_back(std::make_unique<net::io_context>(1));
  return loops;
}

}  // namespace

GatewayState::GatewayState(ServeSettings settings)
    : s(std::move(settings)),
      model(s.model.empty() ? std::string(to_string(s.format)) : s.model),
      loops(make_loops(s.loop_threads)),
      loop(*loops.front()) {}

// This body runs before the members are destroyed, loops included. Clearing the callback here
// means connections released by the loops' destructors still leave the map through forget, without
// triggering the shutdown's callback.
GatewayState::~GatewayState() {
  std::lock_guard l(connections_m);
  on_last_connection = nullptr;
}

void GatewayState::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard l(connections_m);
  connections.emplace(c.get(), c);
}

// The callback runs under the mutex, on whichever loop dropped the last connection.
void GatewayState::forget(Connection* c) {
  std::lock_guard l(connections_m);
  connections.erase(c);
  if (connections.empty() && on_last_connection) on_last_connection();
}

// lock() skips connections already being destroyed. The shared_ptrs returned keep the rest alive
// after the mutex is released.
std::vector<std::shared_ptr<Connection>> GatewayState::open_connections() {
  std::vector<std::shared_ptr<Connection>> open;
  std::lock_guard l(connections_m);
  for (const auto& [raw, weak] : connections)
    if (auto c = weak.lock()) open.push_back(std::move(c));
  return open;
}

void GatewayState::log(std::string_view method, std::string_view target, int status) const {
  // Method, path and status only: bodies and headers (the key) stay out.
  if (s.log) s.log(log_line(method, target, status));
}

// On failure compare_exchange_weak reloads n, so the limit is checked again on every attempt. For
// example, with max 4 and active 3, two racers both read 3: one stores 4, and the other reloads 4
// and gets nullptr. Spurious failures just retry.
std::unique_ptr<Slot> Slot::take(GatewayState& g) {
  std::size_t n = g.active.load();
  do {
    if (n >= g.s.max_streams) return nullptr;
  } while (!g.active.compare_exchange_weak(n, n + 1));
  return std::unique_ptr<Slot>(new Slot(g));
}

}  // namespace tessil::serve
