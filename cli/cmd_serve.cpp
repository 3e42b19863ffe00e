// `tessil serve`: the chat-completions gateway in front of a raw-completion
// backend, run until SIGTERM or SIGINT. Settings come from the command line,
// the API key from the environment or a file (never the command line, where
// other users of the machine can read it).
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "serve/serve.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kKeyVariable = "TESSIL_API_KEY";

constexpr const char* kHelp = R"(usage: tessil serve --backend URL [options]

Serves POST /v1/chat/completions (streamed and whole), GET /v1/models and
GET /health, rendering each request into the prompt of FORMAT, streaming
the completion from the backend and filtering it into chat-completion
chunks. Stops on SIGTERM or SIGINT: no new connections, running streams
get the grace period to finish. The options, the faults and how to scale it:
  docs/serve.md

backend:
  --backend URL           http://host:port[/path] of the raw-completion server
  --backend-kind KIND     completion (POST /completion, `content` events) or
                          v1-completions (POST /v1/completions, choices[0].text);
                          default: v1-completions when the URL's path ends in
                          /v1/completions, else completion
  --backend-model NAME    `model` sent to a v1-completions backend (default:
                          the served model's name)
  --backend-timeout SEC   longest silence of the backend before a request
                          fails (default 60)
  --connect-timeout SEC   (default 5)
  --max-answer-time SEC   longest time of one backend answer (default 600)
  --max-answer-bytes N    largest backend answer, as sent (default 67108864)
  --max-event-bytes N     largest backend event or line (default 1048576)

served model:
  --format FORMAT         qrn3, qrn4 or qrn5 (default qrn5)
  --model NAME            the model name clients use (default: FORMAT)

server:
  --listen ADDR:PORT      default 127.0.0.1:8000 (port 0: any free port)
  --max-streams N         chat requests at once; more get 503 (default 64)
  --threads N             event loop threads (default: one per core)
  --workers N             accepted for older command lines (connections take
                          no thread); when given, more than --max-streams
  --max-body BYTES        larger request bodies get 413, whatever their
                          framing (default 8388608)
  --retry-after SEC       Retry-After of a 503 (default 1)
  --keep-alive SEC        idle client connections close after this (default 5)
  --header-timeout SEC    a request's headers must come within this (default 10)
  --body-timeout SEC      a body must come within this plus 1 s per 64 KiB
                          (default 10)
  --send-timeout SEC      a client that takes no byte of its answer for this
                          long is dropped (default 30)
  --max-header-bytes N    request line and headers together (default 16384)
  --max-headers N         header fields of a request (default 100)
  --max-tokens-limit N    largest max_tokens a request may ask (default 1048576)
  --grace SEC             time running streams get after SIGTERM (default 30)
  --quiet                 no request log on standard error

access:
  With TESSIL_API_KEY set, or --api-key-file FILE (the key on its first
  line), every request but GET /health needs "Authorization: Bearer KEY".
  Without either, no key is checked.
)";

struct Args {
  std::string backend, backend_kind, backend_model, format = "qrn5", model, listen = "127.0.0.1:8000";
  std::string key_file, key_on_command_line;
  std::size_t max_streams = 64, workers = 0, max_body = 8u << 20;
  int retry_after = 1;
  double backend_timeout = 60, connect_timeout = 5, keep_alive = 5, grace = 30;
  // The limits of docs/serve.md, defaults from ServeSettings.
  serve::ServeSettings limits;
  bool quiet = false;
};

// Only the first line counts; trailing carriage return, spaces and tabs are cut, so a file saved
// with CRLF endings still gives the bare key, but leading blanks stay part of the key.
std::string read_key_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw UsageError("cannot read the API key file '" + path + "'");
  std::string key;
  std::getline(in, key);
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) key.pop_back();
  // A file that is empty or whose first line is only blanks is refused, rather than starting with
  // an empty key.
  if (key.empty()) throw UsageError("the API key file '" + path + "' holds no key on its first line");
  return key;
}

// Turns the parsed options into the ServeSettings the Gateway takes, throwing UsageError on the
// first bad value; serve::validate runs last, on the filled settings, so it sees every field.
serve::ServeSettings settings_of(const Args& a) {
  serve::ServeSettings s;
  std::optional<serve::BackendKind> kind;
  // An empty --backend-kind leaves kind unset, so parse_backend_url gets no kind from the command
  // line; a name it does not know is refused here.
  if (!a.backend_kind.empty()) {
    kind = serve::backend_kind_from_name(a.backend_kind);
    if (!kind) throw UsageError("unknown backend kind '" + a.backend_kind + "' (completion or v1-completions)");
  }
  std::string error;
  // On failure parse_backend_url leaves its reason in error, and that text becomes the usage
  // message as it is.
  auto target = serve::parse_backend_url(a.backend, kind, error);
  if (!target) throw UsageError(error);
  // The backend model is set after parsing, so an empty --backend-model is passed through as an
  // empty name.
  target->model = a.backend_model;
  s.backend = *target;
  const auto format = chat_format_from_name(a.format);
  if (!format) throw UsageError("unknown format '" + a.format + "' (" + format_names() + ")");
  s.format = *format;
  s.model = a.model;
  // The last colon splits host from port, so an IPv6 address keeps its own colons: "[::1]:8000"
  // gives host "[::1]" and port "8000".
  const std::size_t colon = a.listen.rfind(':');
  // No colon, or nothing after the last one (as in "localhost:"), is refused.
  if (colon == std::string::npos || colon + 1 == a.listen.size())
    throw UsageError("--listen takes ADDR:PORT (got '" + a.listen + "')");
  // ":8000" has its colon at 0 and gets host 127.0.0.1.
  s.host = colon == 0 ? "127.0.0.1" : a.listen.substr(0, colon);
  // Brackets are stripped only when the host is longer than two characters, so "[::1]" becomes
  // "::1" and "[]" stays as it is.
  if (s.host.size() > 2 && s.host.front() == '[' && s.host.back() == ']') s.host = s.host.substr(1, s.host.size() - 2);
  // parse_count takes digits only, so "-1" or "80a" is refused there; a number it accepts but
  // above 65535 is refused on the next line, and 0 passes.
  const std::uint64_t port = parse_count(a.listen.substr(colon + 1), "--listen");
  if (port > 65535) throw UsageError("--listen: port " + std::to_string(port) + " is out of range");
  s.port = static_cast<int>(port);
  s.max_streams = a.max_streams;
  s.workers = a.workers;
  s.max_body_bytes = a.max_body;
  s.retry_after_seconds = a.retry_after;
  s.backend_timeout_seconds = a.backend_timeout;
  s.connect_timeout_seconds = a.connect_timeout;
  s.keep_alive_seconds = a.keep_alive;
  // These limits were bound straight into a.limits, so values never given keep ServeSettings' own
  // defaults.
  s.loop_threads = a.limits.loop_threads;
  s.header_timeout_seconds = a.limits.header_timeout_seconds;
  s.body_timeout_seconds = a.limits.body_timeout_seconds;
  s.send_timeout_seconds = a.limits.send_timeout_seconds;
  s.max_header_bytes = a.limits.max_header_bytes;
  s.max_headers = a.limits.max_headers;
  s.max_tokens_limit = a.limits.max_tokens_limit;
  s.max_event_bytes = a.limits.max_event_bytes;
  s.max_answer_bytes = a.limits.max_answer_bytes;
  s.max_answer_seconds = a.limits.max_answer_seconds;

  // A key file and a non-empty TESSIL_API_KEY together are refused; an empty variable does not
  // count as given.
  const char* env_key = std::getenv(kKeyVariable);
  if (!a.key_file.empty() && env_key != nullptr && *env_key != '\0')
    throw UsageError(std::string("give the API key either in ") + kKeyVariable + " or with --api-key-file, not both");
  // The file wins when given; otherwise the variable is copied even when empty, which leaves
  // api_key empty.
  if (!a.key_file.empty())
    s.api_key = read_key_file(a.key_file);
  else if (env_key != nullptr)
    s.api_key = env_key;
  // The mutex sits in a shared_ptr, so every copy of the logger shares one lock, and lines logged
  // from several threads at once come out whole.
  if (!a.quiet) {
    auto m = std::make_shared<std::mutex>();
    s.log = [m](std::string_view line) {
      std::lock_guard l(*m);
      std::cerr << "tessil serve: " << line << "\n";
    };
  }
  // validate returns an empty string when the settings are acceptable, and otherwise the reason.
  if (const std::string bad = serve::validate(s); !bad.empty()) throw UsageError(bad);
  return s;
}

// Builds the settings, blocks the stop signals, raises the descriptor limit, binds, then runs the
// gateway on this thread while a second thread waits for SIGTERM or SIGINT and calls shutdown with
// the grace period.
int run(const Args& a) {
  // Checked before anything else, so a key given on the command line is refused even when other
  // options are also wrong.
  if (!a.key_on_command_line.empty())
    throw UsageError(std::string("no API key on the command line (other users can read it): set ") + kKeyVariable +
                     " or use --api-key-file");
  if (a.backend.empty()) throw UsageError("--backend URL is required");
  // All usage errors surface here, before any signal mask, limit or socket is touched.
  serve::ServeSettings s = settings_of(a);

  // The signals are taken by one thread with sigwait, so every other thread
  // (the server's workers included, which inherit this mask) ignores them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // The mask must be set before the Gateway starts any thread, since only threads created
  // afterwards inherit it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up is an error value, not a signal
  // Each connection is a descriptor: idle and slow clients by the thousand
  // must not exhaust the soft limit long before memory.
  rlimit files{};
  // Raises the soft limit to the hard limit only when it is lower; if either call fails, the
  // server starts with the limit it had.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // Copied out before s is moved into the gateway, because s can no longer be read after the move.
  const std::string backend = s.backend.origin + s.backend.path;
  const std::string kind(serve::to_string(s.backend.kind));
  const bool keyed = !s.api_key.empty();
  serve::Gateway gateway(std::move(s));
  std::string error;
  // Binding before the log line lets port() report the port actually taken, which matters with
  // --listen host:0.
  if (!gateway.bind(error)) return failed("serve", error);
  std::cerr << "tessil serve: listening on http://" << a.listen.substr(0, a.listen.rfind(':')) << ":"
            << gateway.port() << " (format " << a.format << ", " << kind << " backend at " << backend
            << (keyed ? ", API key required" : "") << ")" << std::endl;

  // The waiter captures gateway and a by reference; both outlive it because it is joined before
  // run returns.
  std::thread waiter([&] {
    int sig = 0;
    // With SIGTERM and SIGINT blocked, sigwait takes the signal off the pending set instead of
    // letting it end the process.
    sigwait(&stop_signals, &sig);
    std::cerr << "tessil serve: stopping; running streams have " << a.grace << " s to finish" << std::endl;
    gateway.shutdown(a.grace);
  });
  // Blocks until the gateway stops, either after shutdown from the waiter or because listening
  // failed.
  gateway.run();
  // run() also ends without a signal when the listening socket fails; wake
  // the waiter then so that it can be joined.
  if (waiter.joinable()) {
    // The signal is sent to the waiter thread alone; it is still blocked there, so the pending
    // SIGTERM completes the waiter's sigwait instead of ending the process.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  }
  std::cerr << "tessil serve: stopped" << std::endl;
  return kOk;
}

}  // namespace

// Registers `serve` with CLI11 and returns its help text and the action that runs it.
Command add_serve_command(CLI::App& tessil) {
  // Args lives in a shared_ptr because CLI11 keeps references to its fields after this function
  // returns, and the action's lambda holds the same object.
  auto a = std::make_shared<Args>();
  CLI::App* app = tessil.add_subcommand("serve", "serve chat completions in front of a raw-completion server");
  app->add_option("--backend", a->backend);
  app->add_option("--backend-kind", a->backend_kind);
  app->add_option("--backend-model", a->backend_model);
  app->add_option("--backend-timeout", a->backend_timeout);
  app->add_option("--connect-timeout", a->connect_timeout);
  app->add_option("--format", a->format);
  app->add_option("--model", a->model);
  app->add_option("--listen", a->listen);
  app->add_option("--max-streams", a->max_streams);
  app->add_option("--workers", a->workers);
  app->add_option("--max-body", a->max_body);
  app->add_option("--retry-after", a->retry_after);
  app->add_option("--keep-alive", a->keep_alive);
  app->add_option("--grace", a->grace);
  app->add_option("--threads", a->limits.loop_threads);
  app->add_option("--header-timeout", a->limits.header_timeout_seconds);
  app->add_option("--body-timeout", a->limits.body_timeout_seconds);
  app->add_option("--send-timeout", a->limits.send_timeout_seconds);
  app->add_option("--max-header-bytes", a->limits.max_header_bytes);
  app->add_option("--max-headers", a->limits.max_headers);
  app->add_option("--max-tokens-limit", a->limits.max_tokens_limit);
  app->add_option("--max-event-bytes", a->limits.max_event_bytes);
  app->add_option("--max-answer-bytes", a->limits.max_answer_bytes);
  app->add_option("--max-answer-time", a->limits.max_answer_seconds);
  app->add_option("--api-key-file", a->key_file);
  app->add_option("--api-key", a->key_on_command_line);  // refused in run(), with the reason
  app->add_flag("--quiet", a->quiet);
  // The action runs only after parsing has filled *a.
  return {app, kHelp, [a] { return run(*a); }};
}

}  // namespace tessil::cli
