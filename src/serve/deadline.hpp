// A re-armable deadline on the event loop: the action runs once when the
// time passes, unless the deadline was re-armed or disarmed first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "serve/asio.hpp"

namespace tessil::serve {

class Deadline {
 public:
  explicit Deadline(const net::any_io_executor& executor) : timer_(executor) {}

  // `on_expire` usually keeps its owner alive (a shared_ptr): disarm() when
  // the owner is done, or the owner lives until the time passes.
  void arm(double seconds, std::function<void()> on_expire) {
    const std::uint64_t generation = ++generation_;
    timer_.expires_after(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
    // The generation, not the error code, decides: a wait that completed
    // just before a re-arm is already queued with success.
    timer_.async_wait([this, generation, f = std::move(on_expire)](const error_code&) {
      if (generation == generation_) f();
    });
  }
  void disarm() {
    ++generation_;
    timer_.cancel();
  }

 private:
  net::steady_timer timer_;
  std::uint64_t generation_ = 0;
};

}  // namespace tessil::serve
