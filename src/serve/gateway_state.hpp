// What every part of a running gateway shares: its settings, the event
// loops, the stream count and the stop flags, the open connections.
//
// One event loop per core, each run by one thread; a connection, its
// deadlines and its backend request all live on the loop it was given at
// accept, so nothing of one request is ever touched by two threads. Across
// loops only the atomics below and the connection set (under its mutex)
// are shared. Loop 0 also accepts and keeps the shutdown's timers.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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

  // Open connections, for the shutdown. Declared before the loops: their
  // destructors destroy pending handlers, and with them connections that
  // take themselves out of this map.
  std::mutex connections_m;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  // Run when the map becomes empty once shutdown began (from any loop).
  std::function<void()> on_last_connection;

  std::vector<std::unique_ptr<net::io_context>> loops;
  net::io_context& loop;  // loop 0
  tcp::acceptor acceptor{loop};
  net::steady_timer accept_pause{loop};  // out of descriptors: accept again a little later
  net::steady_timer grace_timer{loop}, hard_stop_timer{loop};  // shutdown.cpp's

  void add(const std::shared_ptr<Connection>& c);
  void forget(Connection* c);
  // The open connections now (those still alive).
  std::vector<std::shared_ptr<Connection>> open_connections();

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
