// The gateway's HTTP side: routes, access check, limits, the streamed and
// the whole answers, and the orderly shutdown.
//
// A streamed answer uses two threads: the HTTP worker that took the request,
// and a backend thread that reads the completion, filters it and writes the
// chunks straight into the worker's response sink. The worker waits for the
// backend's first answer before choosing the status (so an unreachable
// backend is a 502, not a stream that fails at once), then lends its sink to
// the backend thread and waits for the end. No per-token hand-over between
// threads.
#include "serve/serve.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "serve/backend_call.hpp"
#include "serve/errors.hpp"

namespace tessil::serve {
namespace {

void set_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Compares in time that does not depend on where the strings differ.
bool same_key(std::string_view given, std::string_view key) {
  unsigned diff = given.size() != key.size();
  for (std::size_t i = 0; i < key.size(); ++i)
    diff |= static_cast<unsigned char>(i < given.size() ? given[i] : 0) ^ static_cast<unsigned char>(key[i]);
  return diff == 0;
}

std::chrono::microseconds micros(double seconds) {
  return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

// Appends one chunk event for a decoded piece (nothing when the filter
// released nothing).
void append_piece(ChatCompletionStream& stream, std::string_view piece, std::string& out) {
  out += "data: ";
  const std::size_t mark = out.size();
  if (stream.write_text(piece, out))
    out += "\n\n";
  else
    out.resize(mark - 6);
}

// cpp-httplib as packaged listens with a backlog of 5: a burst of clients
// connecting at once (64 streams starting together) overflows it and the
// kernel drops their handshakes. Listening again on the bound socket only
// widens the queue (the kernel caps it at somaxconn).
struct Server : httplib::Server {
  void widen_backlog() { ::listen(svr_sock_, 4096); }
};

}  // namespace

std::string validate(const ServeSettings& s) {
  if (s.max_streams == 0) return "the stream limit must be at least 1";
  if (s.workers != 0 && s.workers <= s.max_streams)
    return "the worker count must exceed the stream limit (refusals need a free worker)";
  if (s.max_body_bytes == 0) return "the body limit must be at least 1 byte";
  if (!(s.backend_timeout_seconds > 0) || !(s.connect_timeout_seconds > 0))
    return "the backend timeouts must be positive";
  if (s.port < 0 || s.port > 65535) return "the port must be within 0..65535";
  return {};
}

struct Gateway::Impl {
  ServeSettings s;
  std::string model;
  Server server;
  int port = 0;
  std::atomic<std::size_t> active{0};
  std::atomic<bool> stopping{false};  // shutdown began
  std::atomic<bool> cutting{false};   // the grace period is over

  std::mutex clients_m;
  std::set<httplib::Client*> clients;  // backend requests in flight, for the cut

  std::mutex end_m;
  std::condition_variable end_cv;
  bool ended = false;
  std::thread grace;

  // A chat request's place under the stream limit.
  struct Slot {
    explicit Slot(std::atomic<std::size_t>& n) : active(n) {}
    ~Slot() { active.fetch_sub(1); }
    std::atomic<std::size_t>& active;
  };

  std::shared_ptr<Slot> try_slot() {
    std::size_t n = active.load();
    do {
      if (n >= s.max_streams) return nullptr;
    } while (!active.compare_exchange_weak(n, n + 1));
    return std::make_shared<Slot>(active);
  }

  // A backend client, registered so that the cut can stop it.
  struct ClientHandle {
    ClientHandle(Impl& g, httplib::Client* c) : g(g), client(c) {}
    ~ClientHandle() {
      std::lock_guard l(g.clients_m);
      g.clients.erase(client.get());
    }
    Impl& g;
    std::unique_ptr<httplib::Client> client;
  };

  std::unique_ptr<ClientHandle> make_client() {
    auto* c = new httplib::Client(s.backend.origin);
    c->set_connection_timeout(micros(s.connect_timeout_seconds));
    c->set_read_timeout(micros(s.backend_timeout_seconds));
    c->set_write_timeout(micros(s.backend_timeout_seconds));
    c->set_keep_alive(false);
    c->set_tcp_nodelay(true);
    auto h = std::make_unique<ClientHandle>(*this, c);
    std::lock_guard l(clients_m);
    clients.insert(c);
    return h;
  }

  void cut_all() {
    cutting = true;
    std::lock_guard l(clients_m);
    for (httplib::Client* c : clients) c->stop();
  }

  void log(const httplib::Request& req, const httplib::Response& res) const {
    if (!s.log) return;
    // Method, path and status only: bodies and headers (the key) stay out.
    s.log(req.method + " " + req.path + " " + std::to_string(res.status));
  }

  bool authorized(const httplib::Request& req) const {
    if (s.api_key.empty()) return true;
    const std::string h = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (h.size() < kBearer.size() || h.compare(0, kBearer.size(), kBearer) != 0) return false;
    return same_key(std::string_view(h).substr(kBearer.size()), s.api_key);
  }

  void models(httplib::Response& res) const {
    const Json body = {{"object", "list"},
                       {"data", Json::array({{{"id", model},
                                              {"object", "model"},
                                              {"created", 0},
                                              {"owned_by", "tessil"},
                                              {"format", std::string(to_string(s.format))}}})}};
    set_json(res, 200, body.dump());
  }

  void health(httplib::Response& res) const {
    const Json body = {{"status", stopping ? "stopping" : "ok"}, {"active_streams", active.load()},
                       {"max_streams", s.max_streams}};
    set_json(res, 200, body.dump());
  }

  void chat(const httplib::Request& req, httplib::Response& res);
  void stream(ChatRequest request, const std::string& body, bool include_usage, std::shared_ptr<Slot> slot,
              httplib::Response& res);
  void whole(const ChatRequest& request, const std::string& body, httplib::Response& res);
};

namespace {

// How a backend failure before any answer maps to a status.
void backend_failure(httplib::Response& res, const BackendOutcome& o, bool cutting) {
  using K = BackendOutcome::Kind;
  if (o.kind == K::Silent)
    set_json(res, 504, error_body(o.reason, "server_error", "backend_timeout"));
  else if (o.kind == K::Cancelled && cutting)
    set_json(res, 503, error_body("the server is shutting down", "server_error", "shutting_down"));
  else
    set_json(res, 502, error_body(o.reason.empty() ? "backend request cancelled" : o.reason, "server_error",
                                  "backend_error"));
}

// The stream's last words after a failure once the stream had started.
std::string failure_event(const BackendOutcome& o, bool cutting) {
  using K = BackendOutcome::Kind;
  if (cutting) return error_event("the server is shutting down", "server_error", "shutting_down");
  if (o.kind == K::Silent) return error_event(o.reason, "server_error", "backend_timeout");
  return error_event(o.reason, "server_error", "backend_error");
}

}  // namespace

void Gateway::Impl::chat(const httplib::Request& req, httplib::Response& res) {
  auto slot = try_slot();
  if (!slot) {
    res.set_header("Retry-After", std::to_string(s.retry_after_seconds));
    set_json(res, 503,
             error_body("too many requests at once; retry later", "server_error", "too_many_streams"));
    return;
  }
  auto read = read_chat_request_json(req.body, s.format);
  if (!read) {
    set_json(res, 400, error_body(read.error().message, "invalid_request_error"));
    return;
  }
  ChatRequest request = std::move(*read);
  const Json& g = request.generation;
  if (g.contains("model") && !g["model"].is_null() && g["model"] != model) {
    const std::string asked = g["model"].is_string() ? g["model"].get<std::string>() : g["model"].dump();
    set_json(res, 400,
             error_body("unknown model '" + asked + "': this gateway serves '" + model + "' (format " +
                            std::string(to_string(s.format)) + ")",
                        "invalid_request_error", "model_not_found", "model"));
    return;
  }
  if (g.contains("stream") && !g["stream"].is_boolean() && !g["stream"].is_null()) {
    set_json(res, 400, error_body("`stream` must be true or false", "invalid_request_error", {}, "stream"));
    return;
  }
  // Null counts as absent for both (value() would throw on it).
  const bool streamed = g.contains("stream") && g["stream"] == true;
  const bool include_usage = g.contains("stream_options") && g["stream_options"].is_object() &&
                             g["stream_options"].contains("include_usage") &&
                             g["stream_options"]["include_usage"] == true;

  auto prompt = render_chat_request(request);
  if (!prompt) {
    set_json(res, 400, error_body(prompt.error().message, "invalid_request_error"));
    return;
  }
  const Json stops(request.filter_options.exclusive_stops);
  const std::string body = backend_body(s.backend, *prompt, request, stops, model);
  if (streamed)
    stream(std::move(request), body, include_usage, std::move(slot), res);
  else
    whole(request, body, res);
}

void Gateway::Impl::whole(const ChatRequest& request, const std::string& body, httplib::Response& res) {
  auto handle = make_client();
  std::string text;
  bool hit_limit = false;
  std::optional<ChatUsage> usage;
  BackendCallbacks cb;
  cb.on_start = [&] { return !cutting.load(); };
  cb.on_event = [&](const BackendEvent& e) {
    text += e.text;
    hit_limit = hit_limit || e.hit_token_limit;
    if (e.usage) usage = e.usage;
    return !cutting.load();
  };
  const BackendOutcome o = call_backend(*handle->client, s.backend, body, s.backend_timeout_seconds, cb);
  if (o.kind != BackendOutcome::Kind::Done) {
    backend_failure(res, o, cutting);
    return;
  }
  ChatCompletionSettings settings;
  settings.model = model;
  set_json(res, 200, chat_completion_from_output(request, text, hit_limit, usage, settings).dump());
}

namespace {

// What the worker and the backend thread of one streamed answer share.
struct StreamJob {
  enum class Phase { Waiting, Started, Failed, Done };
  std::mutex m;
  std::condition_variable cv;
  Phase phase = Phase::Waiting;
  httplib::DataSink* sink = nullptr;  // lent by the worker once headers are out
  bool released = false;              // the worker is done with the response
  BackendOutcome outcome;
  std::thread thread;
};

}  // namespace

void Gateway::Impl::stream(ChatRequest request, const std::string& body, bool include_usage,
                           std::shared_ptr<Slot> slot, httplib::Response& res) {
  auto job = std::make_shared<StreamJob>();
  job->thread = std::thread([this, job, request = std::move(request), body, include_usage, slot] {
    auto handle = make_client();
    ChatCompletionSettings settings;
    settings.model = model;
    ChatCompletionStream chunks(request, settings);
    std::string out;
    bool client_gone = false, hit_limit = false;
    std::optional<ChatUsage> usage;
    auto flush = [&] {
      if (out.empty()) return true;
      client_gone = !job->sink->write(out.data(), out.size());
      out.clear();
      return !client_gone;
    };
    BackendCallbacks cb;
    cb.on_start = [&] {
      std::unique_lock l(job->m);
      job->phase = StreamJob::Phase::Started;
      job->cv.notify_all();
      job->cv.wait(l, [&] { return job->sink != nullptr || job->released; });
      return !job->released && !cutting.load();
    };
    cb.on_event = [&](const BackendEvent& e) {
      if (cutting.load()) return false;
      if (!e.text.empty()) append_piece(chunks, e.text, out);
      hit_limit = hit_limit || e.hit_token_limit;
      if (e.usage) usage = e.usage;
      return flush();
    };
    const BackendOutcome o = call_backend(*handle->client, s.backend, body, s.backend_timeout_seconds, cb);
    handle.reset();
    std::unique_lock l(job->m);
    if (!o.started) {
      job->outcome = o;
      job->phase = StreamJob::Phase::Failed;
      job->cv.notify_all();
      return;
    }
    if (job->sink != nullptr && !job->released && !client_gone) {
      l.unlock();
      if (o.kind == BackendOutcome::Kind::Done) {
        out += "data: ";
        chunks.finish_text(out, hit_limit, include_usage ? usage : std::nullopt);
        out += "\n\ndata: [DONE]\n\n";
      } else if (o.kind != BackendOutcome::Kind::Cancelled || cutting.load()) {
        // No [DONE] after a failure: a client that ignores the error event
        // still sees an unfinished stream.
        out += failure_event(o, cutting.load());
      }
      flush();
      l.lock();
    }
    job->phase = StreamJob::Phase::Done;
    job->cv.notify_all();
  });

  StreamJob::Phase phase;
  {
    std::unique_lock l(job->m);
    job->cv.wait(l, [&] { return job->phase != StreamJob::Phase::Waiting; });
    phase = job->phase;
  }
  if (phase == StreamJob::Phase::Failed) {
    job->thread.join();
    backend_failure(res, job->outcome, cutting);
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [job](std::size_t, httplib::DataSink& sink) {
        std::unique_lock l(job->m);
        job->sink = &sink;
        job->cv.notify_all();
        job->cv.wait(l, [&] { return job->phase == StreamJob::Phase::Done; });
        job->sink = nullptr;
        l.unlock();
        sink.done();
        return true;
      },
      [job](bool) {
        {
          std::lock_guard l(job->m);
          job->released = true;
          job->cv.notify_all();
        }
        if (job->thread.joinable()) job->thread.join();
      });
}

Gateway::Gateway(ServeSettings settings) : impl_(std::make_unique<Impl>()) {
  Impl& g = *impl_;
  g.s = std::move(settings);
  g.model = g.s.model.empty() ? std::string(to_string(g.s.format)) : g.s.model;
  const std::size_t workers = g.s.workers != 0 ? g.s.workers : g.s.max_streams + 8;
  g.server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  g.server.set_payload_max_length(g.s.max_body_bytes);
  g.server.set_keep_alive_timeout(static_cast<time_t>(std::max(1.0, g.s.keep_alive_seconds)));
  g.server.set_tcp_nodelay(true);

  g.server.set_pre_routing_handler([&g](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/health" || g.authorized(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("WWW-Authenticate", "Bearer");
    set_json(res, 401, error_body("missing or wrong API key (send it as a bearer token)",
                                  "invalid_request_error", "invalid_api_key"));
    return httplib::Server::HandlerResponse::Handled;
  });
  g.server.Get("/health", [&g](const httplib::Request&, httplib::Response& res) { g.health(res); });
  g.server.Get("/v1/models", [&g](const httplib::Request&, httplib::Response& res) { g.models(res); });
  g.server.Post("/v1/chat/completions", [&g](const httplib::Request& req, httplib::Response& res) {
    // This cpp-httplib compresses text/event-stream for clients that accept
    // gzip, which holds the chunks back; the request object is the server's
    // own (not const), so dropping the header here is sound.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    g.chat(req, res);
  });
  // Statuses the library sets itself (404, 413, 400 on unreadable requests)
  // get a body in the same error shape.
  g.server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.is_chunked_content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413)
      set_json(res, 413, error_body("request body too large", "invalid_request_error", "body_too_large"));
    else if (res.status == 404)
      set_json(res, 404, error_body("no such endpoint", "invalid_request_error", "not_found"));
    else
      set_json(res, res.status, error_body("bad request", "invalid_request_error"));
    return httplib::Server::HandlerResponse::Handled;
  }));
  g.server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    set_json(res, 500, error_body("internal error", "server_error"));
  });
  g.server.set_logger([&g](const httplib::Request& req, const httplib::Response& res) { g.log(req, res); });
}

Gateway::~Gateway() {
  if (impl_->grace.joinable()) {
    {
      std::lock_guard l(impl_->end_m);
      impl_->ended = true;
      impl_->end_cv.notify_all();
    }
    impl_->grace.join();
  }
}

bool Gateway::bind(std::string& error) {
  Impl& g = *impl_;
  if (g.s.port == 0)
    g.port = g.server.bind_to_any_port(g.s.host);
  else
    g.port = g.server.bind_to_port(g.s.host, g.s.port) ? g.s.port : -1;
  if (g.port <= 0) {
    error = "cannot listen on " + g.s.host + ":" + std::to_string(g.s.port);
    return false;
  }
  g.server.widen_backlog();
  return true;
}

int Gateway::port() const noexcept { return impl_->port; }

void Gateway::run() {
  if (!impl_->stopping) impl_->server.listen_after_bind();
  std::lock_guard l(impl_->end_m);
  impl_->ended = true;
  impl_->end_cv.notify_all();
}

void Gateway::shutdown(double grace_seconds) {
  Impl& g = *impl_;
  std::lock_guard l(g.end_m);
  if (g.grace.joinable()) return;
  g.stopping = true;
  g.grace = std::thread([&g, grace_seconds] {
    const auto deadline = std::chrono::steady_clock::now() + micros(grace_seconds);
    std::unique_lock l(g.end_m);
    while (!g.ended) {
      // Again and again: a server that was just starting to listen when the
      // shutdown came would otherwise miss it.
      if (g.server.is_running()) g.server.stop();
      if (!g.cutting && std::chrono::steady_clock::now() >= deadline) {
        l.unlock();
        g.cut_all();
        l.lock();
      }
      g.end_cv.wait_for(l, std::chrono::milliseconds(10));
    }
  });
}

std::size_t Gateway::active_streams() const noexcept { return impl_->active.load(); }

}  // namespace tessil::serve
