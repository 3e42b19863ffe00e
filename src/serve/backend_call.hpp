// One streamed completion request to the backend, on the event loop: it
// connects, sends, checks the answer's head (status, an event stream, no
// compression) and hands each event over as it arrives, within the limits
// of ServeSettings (silence, one event's size, the whole answer's size and
// time). Exactly one on_end reports how it ended.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serve/asio.hpp"
#include "serve/backend.hpp"
#include "serve/deadline.hpp"
#include "serve/event_reader.hpp"
#include "serve/serve.hpp"

namespace tessil::serve {

struct BackendOutcome {
  enum class Kind {
    Done,         // the backend ended the completion
    Unreachable,  // no connection
    Status,       // answered with an HTTP error status
    Silent,       // nothing arrived within the timeout
    Failed,       // an error event, a bound hit, a bad answer, or the stream broke off
    Cancelled,    // cancel() was called
  };
  Kind kind = Kind::Done;
  std::string reason;    // for everything but Done and Cancelled
  bool started = false;  // the backend answered 200 with an event stream and on_start ran
};

struct BackendCallbacks {
  // The backend answered 200 with an event stream; false cancels.
  std::function<bool()> on_start;
  // One event (text, end, limit, usage); false cancels.
  std::function<bool(const BackendEvent&)> on_event;
  std::function<void(const BackendOutcome&)> on_end;
};

class BackendCall : public std::enable_shared_from_this<BackendCall> {
 public:
  BackendCall(const net::any_io_executor& executor, const ServeSettings& settings, BackendCallbacks callbacks);

  void start(std::string body);
  // Ends the call at once: on_end(Cancelled) runs before this returns
  // (unless the call had already ended), and the connection is closed.
  void cancel();
  // Flow control: while paused nothing more is read from the backend (the
  // client has not taken what it was sent yet).
  void pause() { paused_ = true; }
  void resume();

 private:
  void on_resolved(const error_code& ec, const tcp::resolver::results_type& endpoints);
  void on_connected(const error_code& ec);
  void on_written(const error_code& ec);
  void on_head(const error_code& ec);
  void read_error_text();
  void read_more();
  void on_read(error_code ec);
  void silent();
  void finish(BackendOutcome::Kind kind, std::string reason = {});

  const ServeSettings& s_;
  BackendCallbacks cb_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  Deadline silence_;  // connect, then the longest silence
  Deadline answer_;   // the whole answer's time
  std::string request_;
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::buffer_body>> parser_;
  std::array<char, 16384> piece_{};
  std::string error_text_;
  EventReader reader_;
  bool reading_ = false, paused_ = false, ended_ = false, finished_ = false, started_ = false;
};

}  // namespace tessil::serve
