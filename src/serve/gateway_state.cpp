// The gateway's shared state: the request log and the stream slots.
#include "serve/gateway_state.hpp"

#include "serve/log_line.hpp"

namespace tessil::serve {

GatewayState::GatewayState(ServeSettings settings)
    : s(std::move(settings)), model(s.model.empty() ? std::string(to_string(s.format)) : s.model) {}

GatewayState::~GatewayState() { on_last_connection = nullptr; }

void GatewayState::forget(Connection* c) {
  connections.erase(c);
  if (connections.empty() && on_last_connection) on_last_connection();
}

void GatewayState::log(std::string_view method, std::string_view target, int status) const {
  // Method, path and status only: bodies and headers (the key) stay out.
  if (s.log) s.log(log_line(method, target, status));
}

std::unique_ptr<Slot> Slot::take(GatewayState& g) {
  std::size_t n = g.active.load();
  do {
    if (n >= g.s.max_streams) return nullptr;
  } while (!g.active.compare_exchange_weak(n, n + 1));
  return std::unique_ptr<Slot>(new Slot(g));
}

}  // namespace tessil::serve
