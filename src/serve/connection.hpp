// One client connection on the event loop: it reads requests one at a time
// (pipelined ones wait in its buffer and are answered in order) within the
// limits and deadlines of ServeSettings, hands each one to routing, and
// writes the answer the chosen job gives it: a whole JSON answer or an
// event stream. While an answer is made it keeps reading, so that a client
// that goes away is noticed at once and its job told.
//
// A connection costs its buffers and a socket; no thread waits on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serve/asio.hpp"
#include "serve/deadline.hpp"

namespace tessil::serve {

struct GatewayState;

// The job making the answer to a connection's current request.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void client_gone() = 0;  // stop at once: nobody will read the answer
  virtual void cut() = 0;          // the shutdown's grace is over: end the answer now
  virtual void drained() = 0;      // the client has taken every byte sent so far
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(GatewayState& g, tcp::socket socket);
  ~Connection();

  void start();
  net::any_io_executor executor() { return socket_.get_executor(); }

  // --- for the job answering the current request ---
  void set_exchange(std::shared_ptr<Exchange> exchange) { exchange_ = std::move(exchange); }
  // A whole JSON answer; `extra_headers` are full lines ("Name: value\r\n").
  void answer(int status, const std::string& body, std::string_view extra_headers = {});
  // A 200 event stream: chunked for HTTP/1.1, delimited by the connection's
  // close for HTTP/1.0 (which has no chunks).
  void begin_stream();
  void stream(std::string_view events);
  void end_stream();
  // Bytes handed over and not yet taken by the client.
  std::size_t unsent() const { return out_.size() + sending_.size(); }

  // --- for the shutdown ---
  // Closes a connection that is between requests (or still in a request's
  // headers); one with a request under way finishes it.
  void stop_idle();
  // The grace is over: the answer under way ends now, anything else closes.
  void cut();

 private:
  enum class Phase { Head, Body, Answer, Closing };

  void read_head();
  void on_head(const error_code& ec);
  void read_body();
  void on_body(const error_code& ec);
  void refuse(int status, std::string_view message, std::string_view code = {});
  void send(std::string_view bytes);
  void flush();
  void on_sent(const error_code& ec);
  void answer_done();
  void next_request();
  void watch();
  void client_gone();
  void linger_close();
  void drain();
  void close();

  GatewayState& g_;
  tcp::socket socket_;
  Deadline deadline_;  // the current phase's: headers, body, a write, the final drain
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Exchange> exchange_;
  Phase phase_ = Phase::Head;
  std::string method_, target_;
  unsigned version_ = 11;
  bool keep_alive_ = true, chunked_ = false, first_ = true;
  std::string out_, sending_;  // queued, and being written
  bool writing_ = false, end_after_send_ = false;
  bool watching_ = false, next_after_watch_ = false;
  bool closed_ = false;
  std::size_t drained_bytes_ = 0;
};

}  // namespace tessil::serve
