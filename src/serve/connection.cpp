// The HTTP side of one client connection: request framing, limits and
// deadlines, answers written in order, the client's departure noticed.
#include "serve/connection.hpp"

#include <limits>

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include "serve/chat_exchange.hpp"
#include "serve/errors.hpp"
#include "serve/gateway_state.hpp"
#include "serve/routing.hpp"

namespace tessil::serve {
namespace {

// What a client may have in flight beyond its current request (pipelined
// requests) while that one is answered, and what a closing connection reads
// and drops so that its last answer is not lost to a reset.
constexpr std::size_t kWatchRead = 4096;
constexpr std::size_t kDrainBytes = 256u << 10;
constexpr double kDrainSeconds = 2;
// A body may take body_timeout plus one second per this many bytes.
constexpr double kSlowestBodyRate = 64 * 1024;
// Once the grace is over, an answer's last words get this long to go out.
constexpr double kCutSendSeconds = 0.5;

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
}

// Beast's parser already refuses a NUL, a bare CR or a bare LF in a field;
// this check keeps that promise whatever the parser's version lets through.
// The client closed, reset, or the deadline closed the socket: nothing to
// answer.
bool ended_by_peer(const error_code& ec) {
  return ec && (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof ||
                ec.category() == net::error::get_system_category());
}

std::string_view sv(beast::string_view v) { return {v.data(), v.size()}; }

bool clean_value(std::string_view v) {
  for (const char c : v)
    if (c == '\0' || c == '\r' || c == '\n') return false;
  return true;
}

}  // namespace

Connection::Connection(GatewayState& g, tcp::socket socket)
    : g_(g),
      socket_(std::move(socket)),
      deadline_(socket_.get_executor()),
      buffer_(g.s.max_header_bytes + 2 * kWatchRead + (64u << 10)) {}

Connection::~Connection() { g_.forget(this); }

void Connection::start() {
  g_.add(shared_from_this());
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  read_head();
}

void Connection::read_head() {
  phase_ = Phase::Head;
  method_.clear();
  target_.clear();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(g_.s.max_header_bytes));
  // Routing answers an announced length over --max-body (after the access
  // check); read_body sets the limit that bounds chunked bodies as they come.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  auto self = shared_from_this();
  // The first request's headers have header_timeout; a kept-alive
  // connection's next request must come whole within keep_alive.
  deadline_.arm(first_ ? g_.s.header_timeout_seconds : g_.s.keep_alive_seconds, [self] { self->close(); });
  first_ = false;
  http::async_read_header(socket_, buffer_, *parser_, [self](const error_code& ec, std::size_t) { self->on_head(ec); });
}

void Connection::on_head(const error_code& ec) {
  if (closed_) return;
  deadline_.disarm();
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    return refuse(431, "request line or headers too large", "headers_too_large");
  if (ended_by_peer(ec)) return close();
  if (ec) return refuse(400, "malformed request (" + ec.message() + ")");

  const auto& req = parser_->get();
  method_ = std::string(req.method_string());
  target_ = std::string(req.target());
  version_ = req.version();
  keep_alive_ = req.keep_alive();
  std::size_t fields = 0;
  for (const auto& f : req) {
    if (++fields > g_.s.max_headers) return refuse(431, "too many header fields", "headers_too_large");
    if (!clean_value(sv(f.value()))) return refuse(400, "malformed header field");
  }
  // Framing that a proxy in front could read otherwise (RFC 9112 6.3): one
  // length or chunked, never both, never another coding.
  const bool has_te = req.count(http::field::transfer_encoding) > 0;
  if (has_te && req.count(http::field::content_length) > 0)
    return refuse(400, "both Content-Length and Transfer-Encoding");
  if (has_te && !beast::iequals(req[http::field::transfer_encoding], "chunked"))
    return refuse(400, "unsupported Transfer-Encoding");

  RequestHead head;
  head.method = method_;
  head.target = target_;
  head.authorization = sv(req[http::field::authorization]);
  head.content_encoding = sv(req[http::field::content_encoding]);
  if (auto n = parser_->content_length()) head.content_length = *n;
  head.has_body = parser_->chunked() || (head.content_length && *head.content_length > 0);

  Route r = route(g_, head);
  if (r.job == Route::Job::Answer) {
    // An unread body would be taken for the next request: close instead.
    if (head.has_body) keep_alive_ = false;
    phase_ = Phase::Answer;
    watch();
    return answer(r.status, r.body, r.extra_headers);
  }
  read_body();
}

void Connection::read_body() {
  phase_ = Phase::Body;
  parser_->body_limit(g_.s.max_body_bytes);
  auto self = shared_from_this();
  const auto& req = parser_->get();
  if (beast::iequals(req[http::field::expect], "100-continue") && parser_->content_length().value_or(1) > 0) {
    // The client waits for this before it sends the body.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    error_code ignored;
    net::write(socket_, net::buffer(kContinue.data(), kContinue.size()), ignored);
  }
  const double size = static_cast<double>(parser_->content_length().value_or(g_.s.max_body_bytes));
  deadline_.arm(g_.s.body_timeout_seconds + size / kSlowestBodyRate, [self] { self->close(); });
  http::async_read(socket_, buffer_, *parser_, [self](const error_code& ec, std::size_t) { self->on_body(ec); });
}

void Connection::on_body(const error_code& ec) {
  if (closed_) return;
  deadline_.disarm();
  if (ec == http::error::body_limit) return refuse(413, "request body too large", "body_too_large");
  if (ended_by_peer(ec)) return close();
  if (ec) return refuse(400, "malformed request body (" + ec.message() + ")");
  phase_ = Phase::Answer;
  watch();
  start_chat(g_, shared_from_this(), std::move(parser_->get().body()));
}

void Connection::refuse(int status, std::string_view message, std::string_view code) {
  // The request was not read to its end: the connection cannot go on.
  keep_alive_ = false;
  phase_ = Phase::Answer;
  answer(status, error_body(message, "invalid_request_error", code));
}

void Connection::answer(int status, const std::string& body, std::string_view extra_headers) {
  if (closed_) return;
  g_.log(method_.empty() ? "-" : method_, target_.empty() ? "-" : target_, status);
  if (g_.stopping) keep_alive_ = false;
  std::string text = status_line(status);
  text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  text += keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  text += extra_headers;
  text += "\r\n";
  text += body;
  end_after_send_ = true;
  send(text);
}

void Connection::begin_stream() {
  g_.log(method_, target_, 200);
  chunked_ = version_ >= 11;
  if (!chunked_ || g_.stopping) keep_alive_ = false;
  std::string text = status_line(200);
  text += "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
  text += chunked_ ? "Transfer-Encoding: chunked\r\n" : "";
  text += keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  text += "\r\n";
  send(text);
}

void Connection::stream(std::string_view events) {
  if (events.empty()) return;
  if (!chunked_) return send(events);
  char size[20];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", events.size());
  out_.append(size, static_cast<std::size_t>(n));
  out_.append(events);
  send("\r\n");
}

void Connection::end_stream() {
  end_after_send_ = true;
  send(chunked_ ? "0\r\n\r\n" : "");
}

void Connection::send(std::string_view bytes) {
  if (closed_) return;
  out_.append(bytes);
  if (!writing_) flush();
}

void Connection::flush() {
  if (out_.empty()) {
    if (end_after_send_) answer_done();
    return;
  }
  writing_ = true;
  std::swap(out_, sending_);
  out_.clear();
  auto self = shared_from_this();
  deadline_.arm(g_.cutting ? kCutSendSeconds : g_.s.send_timeout_seconds, [self] { self->client_gone(); });
  net::async_write(socket_, net::buffer(sending_), [self](const error_code& ec, std::size_t) { self->on_sent(ec); });
}

void Connection::on_sent(const error_code& ec) {
  writing_ = false;
  sending_.clear();
  if (closed_) return;
  if (ec) return client_gone();
  if (!out_.empty()) return flush();
  deadline_.disarm();
  if (end_after_send_) return answer_done();
  if (exchange_) {
    auto e = exchange_;
    e->drained();
  }
}

void Connection::answer_done() {
  end_after_send_ = false;
  exchange_.reset();
  if (watching_) {
    // The watching read must end before the next request is read.
    next_after_watch_ = true;
    error_code ignored;
    socket_.cancel(ignored);
    return;
  }
  next_request();
}

void Connection::next_request() {
  if (!keep_alive_ || g_.stopping) return linger_close();
  read_head();
}

// Reads on while an answer is made: an end of stream or a reset means the
// client has gone; bytes are the next requests, kept for later (up to the
// header limit; beyond it the connection is left to its write deadline).
void Connection::watch() {
  if (watching_ || closed_ || buffer_.size() >= g_.s.max_header_bytes) return;
  watching_ = true;
  auto self = shared_from_this();
  socket_.async_read_some(buffer_.prepare(kWatchRead), [self](const error_code& ec, std::size_t n) {
    self->watching_ = false;
    self->buffer_.commit(n);
    if (self->closed_) return;
    if (self->next_after_watch_) {
      self->next_after_watch_ = false;
      if (!ec || ec == net::error::operation_aborted) return self->next_request();
    }
    if (ec) return self->client_gone();
    if (self->phase_ == Phase::Answer) self->watch();
  });
}

void Connection::client_gone() {
  if (closed_) return;
  close();
  if (auto e = std::move(exchange_)) e->client_gone();
}

// Sends the end of the stream, then reads and drops what the client still
// sends for a little while: closing with unread bytes would reset the
// connection and could destroy the answer before the client read it.
void Connection::linger_close() {
  phase_ = Phase::Closing;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  auto self = shared_from_this();
  deadline_.arm(g_.stopping ? kCutSendSeconds : kDrainSeconds, [self] { self->close(); });
  drain();
}

void Connection::drain() {
  auto self = shared_from_this();
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(kWatchRead), [self](const error_code& ec, std::size_t n) {
    self->drained_bytes_ += n;
    if (self->closed_) return;
    if (ec || self->drained_bytes_ > kDrainBytes) return self->close();
    self->drain();
  });
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  phase_ = Phase::Closing;
  deadline_.disarm();
  error_code ignored;
  socket_.close(ignored);
}

void Connection::stop_idle() {
  if (phase_ == Phase::Head) close();
}

void Connection::cut() {
  if (auto e = exchange_) return e->cut();
  if (phase_ != Phase::Answer) close();
}

}  // namespace tessil::serve
