// What every part of a running gateway shares: its settings, the event
// loop, the stream count and the stop flags, the open connections. All of
// it is touched on the loop's thread only, but for the atomics, which other
// threads read (active_streams, /health).
#pragma once

#include <atomic>
#include <functional>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include "serve/asio.hpp"
#include "serve/serve.hpp"

namespace tessil::serve {

class Connection;

struct GatewayState {
  explicit GatewayState(ServeSettings settings);
  ~GatewayState();

  ServeSettings s;
  std::string model;  // the served model's name
  std::atomic<std::size_t> active{0};  // chat requests running
  std::atomic<bool> stopping{false};   // shutdown began: no new connections or requests
  std::atomic<bool> cutting{false};    // the grace is over: running answers are cut

  // Open connections, for the shutdown. Declared before the loop: the loop's
  // destructor destroys pending handlers, and with them connections that
  // take themselves out of this set.
  std::unordered_set<Connection*> connections;
  net::io_context loop{1};
  tcp::acceptor acceptor{loop};
  net::steady_timer accept_pause{loop};  // out of descriptors: accept again a little later
  net::steady_timer grace_timer{loop}, hard_stop_timer{loop};  // shutdown.cpp's

  // Called by a connection as it goes (shutdown.cpp ends the loop's wait
  // when the last one has gone).
  void forget(Connection* c);
  std::function<void()> on_last_connection;

  void log(std::string_view method, std::string_view target, int status) const;
};

// A chat request's place under the stream limit, given back when dropped.
class Slot {
 public:
  static std::unique_ptr<Slot> take(GatewayState& g);
  ~Slot() { g_.active.fetch_sub(1); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  explicit Slot(GatewayState& g) : g_(g) {}
  GatewayState& g_;
};

}  // namespace tessil::serve
