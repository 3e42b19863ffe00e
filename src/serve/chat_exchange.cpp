// The stream hand-off between the backend call and the client connection.
#include "serve/chat_exchange.hpp"

#include <optional>

#include "serve/backend_call.hpp"
#include "serve/chat_request.hpp"
#include "serve/connection.hpp"
#include "serve/errors.hpp"
#include "serve/gateway_state.hpp"

namespace tessil::serve {
namespace {

// Past this many unsent bytes the backend is not read until the client has
// taken them.
constexpr std::size_t kMaxUnsent = 256u << 10;

// Appends one chunk event for a decoded piece (nothing when the filter
// released nothing).
void append_piece(ChatCompletionStream& stream, std::string_view piece, std::string& out) {
  // Writes the event prefix first so that write_text can append straight after it. If the filter
  // releases nothing, the prefix is cut off again: with out empty, mark is 6 and out goes back to
  // 0 bytes.
  out += "data: ";
  const std::size_t mark = out.size();
  if (stream.write_text(piece, out))
    out += "\n\n";
  else
    out.resize(mark - 6);
}

// A status and the JSON error body to answer with.
struct Failure {
  int status;
  std::string body;
};

// How a backend failure before any answer maps to a status.
Failure backend_failure(const BackendOutcome& o, bool cutting) {
  using K = BackendOutcome::Kind;
  // A cancel during shutdown becomes 503 and silence becomes 504. Anything else, including a plain
  // cancel whose reason is empty, becomes 502.
  if (o.kind == K::Cancelled && cutting)
    return {503, error_body("the server is shutting down", "server_error", "shutting_down")};
  if (o.kind == K::Silent) return {504, error_body(o.reason, "server_error", "backend_timeout")};
  return {502, error_body(o.reason.empty() ? "backend request cancelled" : o.reason, "server_error", "backend_error")};
}

// The stream's last words after a failure once the stream had started.
std::string failure_event(const BackendOutcome& o, bool cutting) {
  using K = BackendOutcome::Kind;
  // Shutdown takes precedence over whatever ended the backend call.
  if (cutting) return error_event("the server is shutting down", "server_error", "shutting_down");
  if (o.kind == K::Silent) return error_event(o.reason, "server_error", "backend_timeout");
  return error_event(o.reason, "server_error", "backend_error");
}

class ChatExchange final : public Exchange, public std::enable_shared_from_this<ChatExchange> {
 public:
  // The executor comes from the connection, so the exchange, the connection and the backend call
  // share one loop and never run handlers at once.
  ChatExchange(GatewayState& g, const std::shared_ptr<Connection>& c, std::unique_ptr<Slot> slot, PreparedChat chat)
      : g_(g), executor_(c->executor()), connection_(c), slot_(std::move(slot)), chat_(std::move(chat)) {}

  void run() {
    auto self = shared_from_this();
    BackendCallbacks cb;
    cb.on_start = [self] { return self->on_start(); };
    cb.on_event = [self](const BackendEvent& e) { return self->on_event(e); };
    cb.on_end = [self](const BackendOutcome& o) { self->on_end(o); };
    // backend_ is set before start so that cancel, cut and drained can reach the call; b holds the
    // call while start runs, because on_end resets backend_.
    backend_ = std::make_shared<BackendCall>(executor_, g_.s, std::move(cb));
    auto b = backend_;
    b->start(std::move(chat_.backend_body));
  }

  // The slot is freed at once. cancel runs on_end before returning, and with gone_ set that writes
  // nothing.
  void client_gone() override {
    gone_ = true;
    slot_.reset();
    if (auto b = backend_) b->cancel();
  }
  // g_.cutting is set: on_end writes the shutdown's words.
  void cut() override {
    // gone_ stays false here, so on_end still answers, with the shutdown's words.
    if (auto b = backend_) b->cancel();
  }
  // The connection calls this once its output is empty; it resumes backend reads that on_event
  // paused.
  void drained() override {
    if (auto b = backend_) b->resume();
  }

 private:
  // Returning false makes the backend call end as Cancelled. A non-streamed request sends nothing
  // yet, while a streamed one builds the chunk writer and sends the event-stream head.
  bool on_start() {
    if (g_.cutting || gone_) return false;
    if (!chat_.streamed) return true;
    auto c = connection_.lock();
    if (!c) return false;
    ChatCompletionSettings settings;
    settings.model = g_.model;
    chunks_.emplace(chat_.request, settings);
    c->begin_stream();
    return true;
  }

  bool on_event(const BackendEvent& e) {
    if (gone_) return false;
    // The token-limit flag is sticky across events, and the latest usage wins.
    hit_limit_ = hit_limit_ || e.hit_token_limit;
    if (e.usage) usage_ = e.usage;
    if (!chat_.streamed) {
      text_ += e.text;
      return true;
    }
    auto c = connection_.lock();
    if (!c) return false;
    if (!e.text.empty()) {
      out_.clear();
      append_piece(*chunks_, e.text, out_);
      c->stream(out_);
    }
    // Once more than 256 KiB wait unsent the backend is paused, and drained resumes it after the
    // client has taken them.
    if (c->unsent() > kMaxUnsent) backend_->pause();
    return true;
  }

  void on_end(const BackendOutcome& o) {
    // Dropping backend_ first makes later cut, client_gone or drained calls do nothing.
    backend_.reset();
    auto c = connection_.lock();
    if (!gone_ && c) {
      try {
        answer(*c, o);
      } catch (const std::exception&) {
        // An internal error goes out as a stream event once the stream head was sent; otherwise it
        // is a 500 answer.
        if (chunks_) {
          c->stream(error_event("internal error", "server_error"));
          c->end_stream();
        } else {
          c->answer(500, error_body("internal error", "server_error"));
        }
      }
    }
    // The slot is held until the answer has been handed to the connection.
    slot_.reset();
  }

  void answer(Connection& c, const BackendOutcome& o) {
    // Without a 200 event stream nothing was sent yet, so a plain status answer fits.
    if (!o.started) {
      const Failure f = backend_failure(o, g_.cutting);
      return c.answer(f.status, f.body);
    }
    if (chat_.streamed) {
      out_.clear();
      // A finished stream gets the final chunk, carrying the finish reason from hit_limit_ and
      // usage only when asked for, then [DONE]. A plain cancel outside shutdown adds nothing and
      // just ends the stream.
      if (o.kind == BackendOutcome::Kind::Done) {
        out_ += "data: ";
        chunks_->finish_text(out_, hit_limit_, chat_.include_usage ? usage_ : std::nullopt);
        out_ += "\n\ndata: [DONE]\n\n";
      } else if (o.kind != BackendOutcome::Kind::Cancelled || g_.cutting) {
        // No [DONE] after a failure: a client that ignores the error event
        // still sees an unfinished stream.
        out_ += failure_event(o, g_.cutting);
      }
      c.stream(out_);
      return c.end_stream();
    }
    // A non-streamed request that failed after the head maps to a status just as one that failed
    // before it.
    if (o.kind != BackendOutcome::Kind::Done) {
      const Failure f = backend_failure(o, g_.cutting);
      return c.answer(f.status, f.body);
    }
    ChatCompletionSettings settings;
    settings.model = g_.model;
    c.answer(200, chat_completion_from_output(chat_.request, text_, hit_limit_, usage_, settings).dump());
  }

  GatewayState& g_;
  net::any_io_executor executor_;  // the connection's loop: the backend call runs there too
  std::weak_ptr<Connection> connection_;
  std::unique_ptr<Slot> slot_;
  PreparedChat chat_;
  std::shared_ptr<BackendCall> backend_;
  std::optional<ChatCompletionStream> chunks_;
  std::string out_, text_;
  bool hit_limit_ = false, gone_ = false;
  std::optional<ChatUsage> usage_;
};

}  // namespace

void start_chat(GatewayState& g, const std::shared_ptr<Connection>& connection, std::string body) {
  // The slot is taken before the body is parsed, so a full gateway answers 503 with Retry-After
  // without preparing anything.
  auto slot = Slot::take(g);
  if (!slot)
    return connection->answer(
        503, error_body("too many requests at once; retry later", "server_error", "too_many_streams"),
        "Retry-After: " + std::to_string(g.s.retry_after_seconds) + "\r\n");
  std::variant<PreparedChat, ErrorAnswer> prepared;
  try {
    prepared = prepare_chat(g.s, g.model, body);
  } catch (const std::exception&) {
    return connection->answer(500, error_body("internal error", "server_error"));
  }
  if (auto* e = std::get_if<ErrorAnswer>(&prepared)) return connection->answer(e->status, e->body);
  auto x = std::make_shared<ChatExchange>(g, connection, std::move(slot), std::move(std::get<PreparedChat>(prepared)));
  // The exchange is registered before run, so client_gone, cut and drained reach it from the first
  // backend step on.
  connection->set_exchange(x);
  x->run();
}

}  // namespace tessil::serve
