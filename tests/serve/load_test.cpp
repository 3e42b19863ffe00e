// Loopback load test of the gateway: STREAMS concurrent streamed chats of
// TOKENS tokens each, ROUNDS times, through the gateway to the replaying
// backend (both in this process, on 127.0.0.1). Fails when any answer is
// lost, cut, reordered or ends in an error. It also prints the latency the
// gateway adds per token: every token carries the time the backend sent it,
// so the same load read straight from the backend gives the baseline, and
// the difference of the percentiles is the gateway's share, together with
// the CPU time the gateway phase costs more per token. A third phase sends
// the same load through a plain relay made of the same cpp-httplib parts
// (a server worker per client, a client to the backend, each piece written
// on as it comes): what the HTTP hop alone costs, so that the gateway's own
// work (reading events, filtering, writing chunks) shows apart from it. The clients are the
// same in both phases and kept out of the figures as far as they can be:
// while a stream runs, a client only cuts the events and notes their arrival
// (the JSON is read after the stream), and the CPU the client threads use is
// taken out of each phase's CPU time. The figures are printed, never judged
// (the machine is shared).
//   serve_load DATA_DIR [STREAMS] [TOKENS] [ROUNDS] [DELAY_US]
#include <httplib.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "replay_backend.hpp"
#include "serve/serve.hpp"

namespace {

using Json = nlohmann::json;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double seconds_of(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return seconds_of(u);
}

// The CPU time of the calling thread so far.
double thread_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return seconds_of(u);
}

struct StreamResult {
  std::string text;  // the answer with the stamps taken out
  std::vector<std::int64_t> latencies_ns;
  std::string failure;
};

// One event's data as it came off the wire, and when.
struct Arrival {
  std::int64_t at_ns;
  std::string data;
};

// What one streamed request brought, not yet read.
struct Received {
  std::vector<Arrival> arrivals;
  int status = 0;
  std::string failure;  // of the request itself
};

Received run_stream(int port, const std::string& path, const std::string& body) {
  Received r;
  std::string pending;
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(std::chrono::seconds(60));
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.body = body;
  req.set_header("Content-Type", "application/json");
  req.content_receiver = [&](const char* d, std::size_t n, std::uint64_t, std::uint64_t) {
    const std::int64_t arrived = now_ns();
    pending.append(d, n);
    std::size_t start = 0;
    for (std::size_t at; (at = pending.find("\n\n", start)) != std::string::npos; start = at + 2)
      r.arrivals.push_back({arrived, pending.substr(start + 6, at - start - 6)});
    pending.erase(0, start);
    return true;
  };
  httplib::Response res;
  httplib::Error err;
  if (!c.send(req, res, err)) r.failure = "request failed: " + httplib::to_string(err);
  r.status = res.status;
  return r;
}

// Reads what a stream brought; `text_of` picks the answer piece out of an
// event and says whether it ends the answer.
template <class TextOf>
StreamResult read_stream(const Received& got, TextOf text_of) {
  StreamResult r;
  r.failure = got.failure;
  bool done = false;
  for (const Arrival& a : got.arrivals) {
    if (!r.failure.empty()) break;
    if (a.data == "[DONE]") {
      done = true;
      continue;
    }
    const Json j = Json::parse(a.data, nullptr, false);
    if (j.is_discarded() || j.contains("error")) {
      r.failure = "error event: " + a.data;
      break;
    }
    const auto [piece, end] = text_of(j);
    if (end) done = true;
    // " w12:123456" -> " w12", latency from the stamp.
    const std::size_t colon = piece.find(':');
    if (colon == std::string::npos) {
      r.text += piece;
      continue;
    }
    r.text += piece.substr(0, colon);
    r.latencies_ns.push_back(a.at_ns - std::strtoll(piece.c_str() + colon + 1, nullptr, 10));
  }
  if (r.failure.empty() && got.status != 200) r.failure = "status " + std::to_string(got.status);
  if (r.failure.empty() && !done) r.failure = "stream ended without its end";
  return r;
}

struct Phase {
  std::vector<std::int64_t> latencies;
  std::vector<std::vector<std::int64_t>> tenths{10};  // by the token's place in its answer
  double cpu = 0, wall = 0;
  double client_cpu = 0;  // of the client threads, while streaming
  int failures = 0;

  // CPU time of everything but the clients.
  double server_cpu() const { return cpu - client_cpu; }
};

// Runs the streams of each round at once; what they brought is read after
// the phase, so that no client spends CPU on it while others still stream.
template <class One, class TextOf>
Phase run_phase(int streams, int rounds, const std::string& expected, One one, TextOf text_of) {
  Phase p;
  std::mutex m;
  std::vector<Received> all(static_cast<std::size_t>(streams) * static_cast<std::size_t>(rounds));
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < streams; ++i)
      threads.emplace_back([&, slot = static_cast<std::size_t>(round) * streams + i] {
        const double cpu_before = thread_cpu_seconds();
        all[slot] = one();
        const double client_cpu = thread_cpu_seconds() - cpu_before;
        std::lock_guard l(m);
        p.client_cpu += client_cpu;
      });
    for (auto& t : threads) t.join();
  }
  p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  p.cpu = cpu_seconds() - cpu0;
  for (const Received& got : all) {
    StreamResult r = read_stream(got, text_of);
    if (r.failure.empty() && r.text != expected)
      r.failure = "answer differs from the recording: " + r.text.substr(0, 80) + "...";
    if (!r.failure.empty()) {
      ++p.failures;
      std::fprintf(stderr, "stream failed: %s\n", r.failure.c_str());
    }
    p.latencies.insert(p.latencies.end(), r.latencies_ns.begin(), r.latencies_ns.end());
    const std::size_t n = r.latencies_ns.size();
    for (std::size_t i = 0; i < n; ++i) p.tenths[i * 10 / n].push_back(r.latencies_ns[i]);
  }
  std::sort(p.latencies.begin(), p.latencies.end());
  for (auto& v : p.tenths) std::sort(v.begin(), v.end());
  return p;
}

// The plain relay: POST /completion is passed to the backend and its answer
// passed back piece by piece, untouched.
class Relay {
 public:
  explicit Relay(int backend_port, int streams) : backend_port_(backend_port) {
    const std::size_t workers = static_cast<std::size_t>(streams) + 8;
    server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server_.set_tcp_nodelay(true);
    server_.Post("/completion", [this](const httplib::Request& req, httplib::Response& res) {
      // As the gateway does: this cpp-httplib would gzip the event stream.
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      res.set_chunked_content_provider("text/event-stream", [this, body = req.body](std::size_t, httplib::DataSink& sink) {
        httplib::Client c("127.0.0.1", backend_port_);
        c.set_tcp_nodelay(true);
        c.set_read_timeout(std::chrono::seconds(60));
        httplib::Request r;
        r.method = "POST";
        r.path = "/completion";
        r.body = body;
        r.set_header("Content-Type", "application/json");
        r.content_receiver = [&](const char* d, std::size_t n, std::uint64_t, std::uint64_t) {
          return sink.write(d, n);
        };
        httplib::Response res;
        httplib::Error err;
        const bool ok = c.send(r, res, err) && res.status == 200;
        if (ok) sink.done();
        return ok;
      });
    });
  }
  ~Relay() { stop(); }

  int start() {
    const int port = server_.bind_to_any_port("127.0.0.1");
    server_.widen_backlog();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // The packaged cpp-httplib listens with a backlog of 5 (see the gateway).
  struct Server : httplib::Server {
    void widen_backlog() { ::listen(svr_sock_, 4096); }
  };
  int backend_port_;
  Server server_;
  std::thread thread_;
};

double pct(const std::vector<std::int64_t>& v, double q) {
  if (v.empty()) return 0;
  return static_cast<double>(v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))]) /
         1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: serve_load DATA_DIR [STREAMS] [TOKENS] [ROUNDS] [DELAY_US]\n");
    return 2;
  }
  const int streams = argc > 2 ? std::atoi(argv[2]) : 64;
  const int tokens = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
  const int delay_us = argc > 5 ? std::atoi(argv[5]) : 2000;

  tessil::serve::testing::ReplayBackend backend(argv[1]);
  const int backend_port = backend.start();
  tessil::serve::ServeSettings s;
  std::string error;
  s.backend = *tessil::serve::parse_backend_url("http://127.0.0.1:" + std::to_string(backend_port), {}, error);
  s.port = 0;
  s.max_streams = static_cast<std::size_t>(streams);
  tessil::serve::Gateway gateway(s);
  if (!gateway.bind(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::thread server([&] { gateway.run(); });

  std::string expected;
  for (int i = 1; i <= tokens; ++i) expected += " w" + std::to_string(i);
  const std::string words = "replay:prose-" + std::to_string(tokens) + " delay-us:" + std::to_string(delay_us) +
                            " stamp-tokens";

  // Baseline: the backend alone, read the way the gateway reads it.
  const std::string direct_body =
      Json{{"prompt", "<|START_OF_TURN_TOKEN|>" + words}, {"stream", true}}.dump();
  // The backend's own text still has the tags the gateway's filter takes out.
  const std::string raw_expected = "<|END_THINKING|><|START_TEXT|>" + expected + "<|END_TEXT|>";
  const auto content_of = [](const Json& j) {
    return std::pair<std::string, bool>(j.value("content", ""), j.value("stop", false));
  };
  const Phase direct = run_phase(
      streams, rounds, raw_expected, [&] { return run_stream(backend_port, "/completion", direct_body); },
      content_of);
  Relay relay(backend_port, streams);
  const int relay_port = relay.start();
  const Phase relayed = run_phase(
      streams, rounds, raw_expected, [&] { return run_stream(relay_port, "/completion", direct_body); }, content_of);
  relay.stop();

  const std::string chat_body =
      Json{{"model", "qrn5"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", words}}}}}.dump();
  const Phase through = run_phase(
      streams, rounds, expected, [&] { return run_stream(gateway.port(), "/v1/chat/completions", chat_body); },
      [](const Json& j) {
        const Json& c = j["choices"][0];
        std::string piece;
        if (c["delta"].contains("content") && c["delta"]["content"].is_string()) piece = c["delta"]["content"];
        return std::pair<std::string, bool>(piece, false);
      });

  gateway.shutdown(5);
  server.join();
  backend.stop();

  const double n = static_cast<double>(streams) * tokens * rounds;
  std::printf("serve_load: %d streams x %d tokens x %d rounds, %d us between tokens\n", streams, tokens, rounds,
              delay_us);
  std::printf("  backend alone : %.2f s wall, token latency p50 %.1f us, p99 %.1f us\n", direct.wall,
              pct(direct.latencies, 0.5), pct(direct.latencies, 0.99));
  std::printf("  via relay     : %.2f s wall, token latency p50 %.1f us, p99 %.1f us\n", relayed.wall,
              pct(relayed.latencies, 0.5), pct(relayed.latencies, 0.99));
  std::printf("  via gateway   : %.2f s wall, token latency p50 %.1f us, p99 %.1f us\n", through.wall,
              pct(through.latencies, 0.5), pct(through.latencies, 0.99));
  std::printf("  relay adds    : p50 %.1f us, p99 %.1f us per token; %.2f us of CPU per token (the HTTP hop)\n",
              pct(relayed.latencies, 0.5) - pct(direct.latencies, 0.5),
              pct(relayed.latencies, 0.99) - pct(direct.latencies, 0.99),
              (relayed.server_cpu() - direct.server_cpu()) / n * 1e6);
  std::printf("  gateway adds  : p50 %.1f us, p99 %.1f us per token; %.2f us of CPU per token\n",
              pct(through.latencies, 0.5) - pct(direct.latencies, 0.5),
              pct(through.latencies, 0.99) - pct(direct.latencies, 0.99),
              (through.server_cpu() - direct.server_cpu()) / n * 1e6);
  std::printf("  clients' own CPU (left out above): %.2f us per token alone, %.2f via the relay, %.2f via the gateway\n",
              direct.client_cpu / n * 1e6, relayed.client_cpu / n * 1e6, through.client_cpu / n * 1e6);
  // Latency by position: a cost that grew with the answer would show here.
  std::printf("  via gateway, first tenth of each answer: p50 %.1f us, p99 %.1f us; last tenth: p50 %.1f us, "
              "p99 %.1f us\n",
              pct(through.tenths.front(), 0.5), pct(through.tenths.front(), 0.99), pct(through.tenths.back(), 0.5),
              pct(through.tenths.back(), 0.99));
  for (const auto& [name, phase] : {std::pair{"backend alone", &direct}, std::pair{"via relay    ", &relayed},
                                     std::pair{"via gateway  ", &through}}) {
    std::printf("  %s, p50/p99 by tenth (us):", name);
    for (const auto& tenth : phase->tenths) std::printf(" %.0f/%.0f", pct(tenth, 0.5), pct(tenth, 0.99));
    std::printf("\n");
  }
  const int failures = direct.failures + relayed.failures + through.failures;
  const std::size_t counted = through.latencies.size();
  std::printf("  %zu of %.0f tokens timed through the gateway; %d failed streams\n", counted, n, failures);
  return failures == 0 && counted == static_cast<std::size_t>(n) ? 0 : 1;
}
