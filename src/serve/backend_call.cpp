// The gateway's client side: one streamed completion request to the
// backend over Boost.Beast, bounded in time and size.
#include "serve/backend_call.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <boost/beast/core/string.hpp>

#include <cctype>
#include <cstdio>

namespace tessil::serve {
namespace {

// Formats a duration for error text with %g, so 30.0 prints as "30" and 0.5 as "0.5"; 32 bytes
// hold any double in that form.
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Case-insensitive prefix test that lowers only the text, so the prefix must already be lowercase:
// "Text/Event-Stream; charset=utf-8" matches "text/event-stream".
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

// reader_ is bounded by max_event_bytes, so a single event longer than that comes back from feed
// as TooLong and ends the call as Failed.
BackendCall::BackendCall(const net::any_io_executor& executor, const ServeSettings& settings,
                         BackendCallbacks callbacks)
    : s_(settings),
      cb_(std::move(callbacks)),
      resolver_(executor),
      socket_(executor),
      silence_(executor),
      answer_(executor),
      reader_(settings.max_event_bytes) {}

void BackendCall::start(std::string body) {
  // origin is "http://host[:port]" (parse_backend_url made it so).
  std::string_view authority = s_.backend.origin;
  authority.remove_prefix(std::string_view("http://").size());
  std::string_view host = authority, port = "80";
  // Splits host from port, letting a bracketed IPv6 host keep its colons. "[::1]:8080" has its
  // bracket at 4 and its last colon at 5, past the bracket, so host is "[::1]" and port "8080". In
  // "[::1]" the last colon (3) comes before the bracket (4), so the port stays "80".
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Strips the brackets for the resolver, assuming a host that opens with '[' also closes with
  // ']'. The Host header below keeps the bracketed authority.
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);

  // Identity only: a compressed stream is refused below, never inflated.
  request_ = "POST " + s_.backend.path + " HTTP/1.1\r\nHost: " + std::string(authority) +
             "\r\nContent-Type: application/json\r\nAccept: text/event-stream\r\nAccept-Encoding: identity\r\n"
             "Connection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
  // Both deadlines are armed before resolving. answer_ bounds the whole call, while silence_ first
  // bounds resolve plus connect and is re-armed with backend_timeout once connected.
  auto self = shared_from_this();
  answer_.arm(s_.max_answer_seconds, [self] {
    self->finish(BackendOutcome::Kind::Failed,
                 "backend answer took longer than " + seconds_text(self->s_.max_answer_seconds) + " s");
  });
  silence_.arm(s_.connect_timeout_seconds, [self] {
    self->finish(BackendOutcome::Kind::Unreachable,
                 "backend unreachable at " + self->s_.backend.origin + " (connection timed out)");
  });
  // Every handler captures self, so the call outlives its owner's reference until each pending
  // operation completes.
  resolver_.async_resolve(std::string(host), std::string(port),
                          [self](const error_code& ec, const tcp::resolver::results_type& endpoints) {
                            self->on_resolved(ec, endpoints);
                          });
}

void BackendCall::on_resolved(const error_code& ec, const tcp::resolver::results_type& endpoints) {
  // finish cancels the resolver and closes the socket, so handlers still pending complete
  // afterwards; each one returns here and touches nothing.
  if (finished_) return;
  if (ec) return finish(BackendOutcome::Kind::Unreachable,
                        "backend unreachable at " + s_.backend.origin + " (" + ec.message() + ")");
  auto self = shared_from_this();
  net::async_connect(socket_, endpoints,
                     [self](const error_code& e, const tcp::endpoint&) { self->on_connected(e); });
}

void BackendCall::on_connected(const error_code& ec) {
  if (finished_) return;
  if (ec) return finish(BackendOutcome::Kind::Unreachable,
                        "backend unreachable at " + s_.backend.origin + " (" + ec.message() + ")");
  error_code ignored;
  // Turns off Nagle so the request goes out at once; a failure to set the option is not fatal.
  socket_.set_option(tcp::no_delay(true), ignored);
  auto self = shared_from_this();
  // The connect deadline is replaced: from here on silence_ measures time without progress,
  // starting with the write.
  silence_.arm(s_.backend_timeout_seconds, [self] { self->silent(); });
  net::async_write(socket_, net::buffer(request_), [self](const error_code& e, std::size_t) { self->on_written(e); });
}

void BackendCall::on_written(const error_code& ec) {
  if (finished_) return;
  if (ec) return finish(BackendOutcome::Kind::Failed, "backend connection failed (" + ec.message() + ")");
  // The sent request is released, and a fresh parser is used for the answer.
  request_ = std::string();
  parser_.emplace();
  parser_->header_limit(64u << 10);
  // The whole answer's bound, counted on the bytes as sent.
  parser_->body_limit(s_.max_answer_bytes);
  auto self = shared_from_this();
  silence_.arm(s_.backend_timeout_seconds, [self] { self->silent(); });
  http::async_read_header(socket_, buffer_, *parser_, [self](const error_code& e, std::size_t) { self->on_head(e); });
}

void BackendCall::on_head(const error_code& ec) {
  if (finished_) return;
  if (ec) return finish(BackendOutcome::Kind::Failed, "backend connection failed (" + ec.message() + ")");
  const auto& head = parser_->get();
  const unsigned status = head.result_int();
  // A non-200 answer still has its body read, to quote the start of the error page in a Status
  // outcome; started_ stays false.
  if (status != 200) {
    error_text_ = "backend answered HTTP " + std::to_string(status);
    return read_error_text();
  }
  // An inflated stream could grow without bound: it was not asked for.
  const auto encoding = head[http::field::content_encoding];
  if (!encoding.empty() && !beast::iequals(encoding, "identity"))
    return finish(BackendOutcome::Kind::Failed,
                  "backend sent a compressed answer (Content-Encoding: " + std::string(encoding) + ")");
  const auto type = head[http::field::content_type];
  if (!iequals_prefix(std::string_view(type.data(), type.size()), "text/event-stream"))
    return finish(BackendOutcome::Kind::Failed, "backend answered 200 with Content-Type '" + std::string(type) +
                                                    "', not an event stream");
  // started_ is set before on_start runs, so an outcome that follows a false return still reports
  // started.
  started_ = true;
  if (!cb_.on_start()) return finish(BackendOutcome::Kind::Cancelled);
  // on_start may have ended the call itself through cancel, so reading begins only if it did not.
  if (!finished_) read_more();
}

// The start of an error page, enough for a reason.
void BackendCall::read_error_text() {
  // Pointing the buffer body at piece_ with room for 512 bytes makes the parser stop once that
  // much body has arrived. The error code is ignored, because whatever arrived before an end, a
  // reset or a full buffer is the reason.
  constexpr std::size_t kKeep = 512;
  auto& body = parser_->get().body();
  body.data = piece_.data();
  body.size = kKeep;
  auto self = shared_from_this();
  http::async_read(socket_, buffer_, *parser_, [self](error_code, std::size_t) {
    if (self->finished_) return;
    // What is left of the buffer gives the count: 40 bytes read leave 472, so got is 40.
    const std::size_t got = kKeep - self->parser_->get().body().size;
    std::string text(self->piece_.data(), got);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    self->finish(BackendOutcome::Kind::Status, self->error_text_ + (text.empty() ? "" : ": " + text));
  });
}

void BackendCall::resume() {
  paused_ = false;
  // Reading restarts only after the head was accepted and when no read is pending; a pending
  // read's on_read calls read_more itself.
  if (started_ && !reading_ && !finished_) read_more();
}

void BackendCall::read_more() {
  // reading_ keeps at most one async_read_some in flight, and a paused call waits for resume.
  if (paused_ || reading_ || finished_) return;
  auto& body = parser_->get().body();
  body.data = piece_.data();
  body.size = piece_.size();
  reading_ = true;
  auto self = shared_from_this();
  http::async_read_some(socket_, buffer_, *parser_, [self](error_code ec, std::size_t) { self->on_read(ec); });
}

void BackendCall::on_read(error_code ec) {
  reading_ = false;
  if (finished_) return;
  // need_buffer only says piece_ was filled, which is the normal end of a partial read.
  if (ec == http::error::need_buffer) ec = {};
  // The parser lowers body().size by what it wrote into piece_; 16384 minus the remainder is the
  // count received.
  const std::size_t got = piece_.size() - parser_->get().body().size;
  if (got > 0) {
    auto self = shared_from_this();
    // Only bytes that arrive reset the silence deadline; a read that brings nothing does not.
    silence_.arm(s_.backend_timeout_seconds, [self] { self->silent(); });
    std::string failure;
    // feed splits the bytes into server-sent events and calls back with each event's data. A false
    // return stops feeding and yields Stopped.
    const auto fed = reader_.feed(std::string_view(piece_.data(), got), [&](std::string_view data) {
      // Events after the end are skipped but feeding goes on, so trailing bytes are not taken for
      // a cancel.
      if (ended_) return true;  // after the end nothing counts
      BackendEvent e = read_backend_event(s_.backend.kind, data);
      // An error event stops feeding, and failure is tested before Stopped so it ends as Failed,
      // not Cancelled.
      if (!e.error.empty()) {
        failure = std::move(e.error);
        return false;
      }
      ended_ = e.end;
      return cb_.on_event(e);
    });
    // on_event can cancel the call, and then on_end has already run.
    if (finished_) return;  // a callback cancelled
    if (!failure.empty()) return finish(BackendOutcome::Kind::Failed, failure);
    if (fed == EventReader::Fed::TooLong)
      return finish(BackendOutcome::Kind::Failed,
                    "backend sent an event longer than " + std::to_string(s_.max_event_bytes) + " bytes");
    // Stopped without a failure means on_event returned false, which ends the call as a cancel.
    if (fed == EventReader::Fed::Stopped) return finish(BackendOutcome::Kind::Cancelled);
  }
  // The size bound is checked after delivering what did arrive, so events within the limit still
  // reach the callback.
  if (ec == http::error::body_limit)
    return finish(BackendOutcome::Kind::Failed,
                  "backend answer longer than " + std::to_string(s_.max_answer_bytes) + " bytes");
  // A closed connection or a complete body counts as Done only if an end event was seen first.
  if (ec || parser_->is_done()) {
    if (ended_) return finish(BackendOutcome::Kind::Done);
    return finish(BackendOutcome::Kind::Failed, "backend closed the stream before its end");
  }
  // A v1 stream's [DONE] is its end even if the connection stays open.
  if (ended_ && s_.backend.kind == BackendKind::V1Completions) return finish(BackendOutcome::Kind::Done);
  // While paused this does nothing, and resume continues the reading.
  read_more();
}

void BackendCall::silent() {
  finish(BackendOutcome::Kind::Silent, "backend sent nothing for " + seconds_text(s_.backend_timeout_seconds) + " s");
}

void BackendCall::cancel() { finish(BackendOutcome::Kind::Cancelled); }

void BackendCall::finish(BackendOutcome::Kind kind, std::string reason) {
  // finish runs once. It disarms both deadlines and cancels or closes everything pending, so late
  // handlers find finished_ set and return.
  if (finished_) return;
  finished_ = true;
  silence_.disarm();
  answer_.disarm();
  resolver_.cancel();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  BackendOutcome out;
  out.kind = kind;
  out.reason = std::move(reason);
  // Lets the owner tell a failure before any event stream from one after the stream had begun.
  out.started = started_;
  // on_end may be the last word of what owns this call (it drops it there):
  // callers that enter from outside the loop's handlers hold it meanwhile.
  cb_.on_end(out);
}

}  // namespace tessil::serve
