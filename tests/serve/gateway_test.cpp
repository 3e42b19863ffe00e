// The gateway against the replaying backend, over real loopback HTTP: both
// backend dialects streamed and whole, the parameter mapping, and every
// fault the gateway answers for (bad requests, limits, access, a backend
// that fails, breaks off, stalls, or a client that leaves).
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "replay_backend.hpp"
#include "serve/serve.hpp"

namespace tessil::serve {
namespace {

using testing::ReplayBackend;
using Clock = std::chrono::steady_clock;

// Directory the replay backend serves from, and where cut_count reads a file to compare against
// reported usage; TESSIL_SOURCE_DIR must expand to a string literal for the adjacent-literal join
// to compile.
const std::string kData = TESSIL_SOURCE_DIR "/tests/serve/data";

// Reads the whole file and counts the pieces testing::cut_tokens splits it into; the cited-answer
// test expects the gateway's completion_tokens to equal this count for the same data file.
std::size_t cut_count(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return testing::cut_tokens(ss.str()).size();
}

// Builds a chat body with one document, one function tool and one user message; `words` ends the
// user text and carries the replay directives the tests use (e.g. "replay:cited_answer",
// "status:500", "stall-after:4"), which the mapping test confirms arrive inside the backend
// prompt.
Json weather_request(const std::string& words, bool stream) {
  return {{"model", "qrn5"},
          {"stream", stream},
          {"documents", {{{"id", "lyon-guide"}, {"text", "Lyon has a semi-continental climate."}}}},
          {"tools",
           {{{"type", "function"},
             {"function",
              {{"name", "weather_forecast"},
               {"parameters",
                {{"type", "object"},
                 {"properties", {{"city", {{"type", "string"}}}, {"days", {{"type", "integer"}}}}}}}}}}}},
          {"messages", {{{"role", "user"}, {"content", "Weather in Lyon tomorrow? " + words}}}}};
}

// What a client assembles from the events of a stream.
struct Assembled {
  std::string content, reasoning;
  // One entry per tool-call index seen in the deltas, each starting as {"name": "", "arguments":
  // ""}.
  Json tool_calls = Json::array();
  Json citations = Json::array();
  std::string finish_reason;
  // Stays null unless some chunk carried a non-null usage object, as with
  // stream_options.include_usage.
  Json usage;
  // The payload of the last event that had an "error" key; null when the stream ended without one.
  Json error;
  bool done = false;  // saw [DONE]
  int chunks = 0;
};

// Folds stream events in order: "[DONE]" only sets `done`, error events fill `error` without
// counting as chunks, and every other event must be a chat.completion.chunk whose first choice's
// delta is merged in.
Assembled assemble(const std::vector<std::string>& events) {
  Assembled a;
  for (const std::string& e : events) {
    if (e == "[DONE]") {
      a.done = true;
      continue;
    }
    const Json j = Json::parse(e);
    if (j.contains("error")) {
      a.error = j["error"];
      continue;
    }
    ++a.chunks;
    EXPECT_EQ(j["object"], "chat.completion.chunk");
    if (j.contains("usage") && !j["usage"].is_null()) a.usage = j["usage"];
    const Json& c = j["choices"][0];
    // The last non-null finish_reason wins, so a final chunk with "stop" or "tool_calls" overrides
    // nothing earlier.
    if (!c["finish_reason"].is_null()) a.finish_reason = c["finish_reason"];
    const Json& d = c["delta"];
    if (d.contains("content") && d["content"].is_string()) a.content += d["content"].get<std::string>();
    if (d.contains("reasoning_content") && d["reasoning_content"].is_string())
      a.reasoning += d["reasoning_content"].get<std::string>();
    if (d.contains("citations"))
      for (const Json& ci : d["citations"]) a.citations.push_back(ci);
    if (d.contains("tool_calls"))
      for (const Json& t : d["tool_calls"]) {
        // Deltas are keyed by index, not order, so the padding loop below lets index 1 arrive
        // before index 0 without going out of range.
        const std::size_t i = t["index"];
        while (a.tool_calls.size() <= i) a.tool_calls.push_back({{"name", ""}, {"arguments", ""}});
        // id and name are set when present; a later delta for the same index may carry only
        // arguments.
        if (t.contains("id")) a.tool_calls[i]["id"] = t["id"];
        if (t["function"].contains("name")) a.tool_calls[i]["name"] = t["function"]["name"];
        // Argument fragments are concatenated, e.g. "{\"city\":" then "\"Lyon\",\"days\":1}" gives
        // one JSON text the test then parses.
        if (t["function"].contains("arguments"))
          a.tool_calls[i]["arguments"] =
              a.tool_calls[i]["arguments"].get<std::string>() + t["function"]["arguments"].get<std::string>();
      }
  }
  return a;
}

// Runs a replay backend and a Gateway pointed at it over loopback; members are destroyed in
// reverse order, so the backend outlives the gateway that the destructor has already shut down and
// joined.
class Fixture {
 public:
  explicit Fixture(BackendKind kind = BackendKind::Completion, ServeSettings s = {}, bool backend_up = true) {
    // `backend` is a member declared before this constructor runs, so it is already constructed
    // and can be started here.
    if (backend_up) backend_port = backend.start();
    else {
      // A port nobody listens on: bound by a scratch backend, then released.
      ReplayBackend scratch(kData);
      // A port that was bound and then released; the gateway's connection to it is expected to be
      // refused, which UnreachableBackendIs502 relies on.
      backend_port = scratch.start();
      scratch.stop();
    }
    std::string error;
    // The backend URL carries the dialect kind; parse errors would be written into `error`.
    s.backend = *parse_backend_url("http://127.0.0.1:" + std::to_string(backend_port), kind, error);
    // Port 0 lets the OS choose; client() reads the chosen port back from gateway->port().
    s.port = 0;
    gateway = std::make_unique<Gateway>(std::move(s));
    // Binding happens before the run thread starts, so the port is fixed before any client
    // connects.
    EXPECT_TRUE(gateway->bind(error)) << error;
    // run() blocks until shutdown, hence its own thread, joined in the destructor.
    runner = std::thread([this] { gateway->run(); });
  }
  ~Fixture() {
    // Half a second of grace; the shutdown test has already called shutdown itself before this
    // runs.
    gateway->shutdown(0.5);
    runner.join();
  }

  // A fresh client per call; the 20 s read timeout is well above the stalls and timeouts the tests
  // provoke.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", gateway->port());
    c.set_read_timeout(std::chrono::seconds(20));
    return c;
  }

  // Returns a Result that is false on connection failure, which is why callers assert it before
  // reading status or body.
  httplib::Result post(const std::string& body, const httplib::Headers& headers = {}) const {
    return client().Post("/v1/chat/completions", headers, body, "application/json");
  }

  // A streamed chat: its status and the data of its events. `keep` may stop
  // reading early (returns false after that many events).
  // `begun`, when given, is set once the response's status has arrived, for
  // a test that must act while the stream runs.
  std::pair<int, std::vector<std::string>> stream(const Json& body, std::size_t keep = SIZE_MAX,
                                                  std::atomic<bool>* begun = nullptr) const {
    // Holds bytes received after the last blank line, waiting for the rest of their event.
    std::vector<std::string> events;
    std::string pending;
    int status = 0;
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/chat/completions";
    req.body = body.dump();
    req.set_header("Content-Type", "application/json");
    // Records the status as soon as the response head arrives, before any body, and flags `begun`
    // for tests that must act mid-stream.
    req.response_handler = [&](const httplib::Response& r) {
      status = r.status;
      if (begun != nullptr) *begun = true;
      return true;
    };
    req.content_receiver = [&](const char* d, std::size_t n, std::uint64_t, std::uint64_t) {
      pending.append(d, n);
      // Splits on blank lines, which end server-sent events; one chunk may hold several events or
      // part of one, e.g. "data: {..}\n\ndata: [DO" yields one event and leaves "data: [DO"
      // pending.
      for (std::size_t at; (at = pending.find("\n\n")) != std::string::npos;) {
        const std::string event = pending.substr(0, at);
        pending.erase(0, at + 2);
        // A 200 stream must prefix each event with "data: ", which is stripped; other statuses
        // keep the raw text.
        if (status == 200) {
          EXPECT_EQ(event.rfind("data: ", 0), 0u) << event;
          events.push_back(event.substr(6));
        } else {
          events.push_back(event);
        }
        // Returning false stops the download and drops the connection, which is how a test plays a
        // client that leaves.
        if (events.size() >= keep) return false;
      }
      return true;
    };
    auto c = client();
    httplib::Response res;
    httplib::Error err;
    c.send(req, res, err);
    // An error body such as a JSON object ends without a blank line, so what remains pending is
    // kept as a last event.
    if (status != 200 && !pending.empty()) events.push_back(pending);
    return {status, events};
  }

  ReplayBackend backend{kData};
  int backend_port = 0;
  std::unique_ptr<Gateway> gateway;
  std::thread runner;
};

// Waits (bounded) until `done` holds.
template <class F>
bool eventually(F done, double seconds = 10) {
  // Polls every 10 ms until the deadline and returns false on timeout, so callers choose between
  // ASSERT and EXPECT.
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Checks the OpenAI-style error shape (string message plus type, param and code keys) and returns
// the error object; `r` must already be known to hold a response.
Json error_of(const httplib::Result& r) {
  const Json j = Json::parse(r->body);
  EXPECT_TRUE(j["error"].is_object()) << r->body;
  EXPECT_TRUE(j["error"]["message"].is_string());
  EXPECT_TRUE(j["error"].contains("type") && j["error"].contains("param") && j["error"].contains("code"));
  return j["error"];
}

class BothKinds : public ::testing::TestWithParam<BackendKind> {};
// Runs each parameterised test once per backend dialect, named "completion" and "v1".
INSTANTIATE_TEST_SUITE_P(Gateway, BothKinds, ::testing::Values(BackendKind::Completion, BackendKind::V1Completions),
                         [](const auto& info) { return info.param == BackendKind::Completion ? "completion" : "v1"; });

TEST_P(BothKinds, StreamsAndAnswersWholeAToolCallAndACitedAnswer) {
  Fixture f(GetParam());
  // A tool call with reasoning.
  auto [status, events] = f.stream(weather_request("replay:tool_call delay-us:200", true));
  ASSERT_EQ(status, 200);
  Assembled a = assemble(events);
  EXPECT_TRUE(a.done);
  EXPECT_TRUE(a.error.is_null());
  EXPECT_EQ(a.reasoning, "The user wants tomorrow's forecast for Lyon. I will call the forecast tool.");
  EXPECT_EQ(a.content, "");
  ASSERT_EQ(a.tool_calls.size(), 1u);
  EXPECT_EQ(a.tool_calls[0]["name"], "weather_forecast");
  EXPECT_EQ(Json::parse(a.tool_calls[0]["arguments"].get<std::string>()), Json::parse(R"({"city":"Lyon","days":1})"));
  // Tool-call ids are expected to be prefixed "call_", whatever the backend sent.
  EXPECT_EQ(a.tool_calls[0]["id"].get<std::string>().rfind("call_", 0), 0u);
  EXPECT_EQ(a.finish_reason, "tool_calls");
  EXPECT_EQ(events.back(), "[DONE]");

  // A cited answer, streamed and whole: the same message.
  auto [status2, events2] = f.stream(weather_request("replay:cited_answer", true));
  ASSERT_EQ(status2, 200);
  const Assembled b = assemble(events2);
  EXPECT_EQ(b.content, "Tomorrow looks sunny in Lyon. In general, Lyon has a semi-continental climate.");
  EXPECT_EQ(b.finish_reason, "stop");
  ASSERT_EQ(b.citations.size(), 1u);
  EXPECT_EQ(b.citations[0]["text"], "Lyon has a semi-continental climate");
  EXPECT_EQ(b.citations[0]["sources"][0]["document_ids"], Json::array({"lyon-guide"}));

  // The same request unstreamed must give exactly the message the stream assembled to.
  auto whole = f.post(weather_request("replay:cited_answer", false).dump());
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200) << whole->body;
  const Json w = Json::parse(whole->body);
  EXPECT_EQ(w["object"], "chat.completion");
  EXPECT_EQ(w["model"], "qrn5");
  EXPECT_EQ(w["choices"][0]["message"]["content"], b.content);
  EXPECT_EQ(w["choices"][0]["message"]["reasoning_content"], b.reasoning);
  EXPECT_EQ(w["choices"][0]["message"]["citations"][0]["text"], b.citations[0]["text"]);
  EXPECT_EQ(w["choices"][0]["finish_reason"], "stop");
  EXPECT_EQ(w["usage"]["completion_tokens"], cut_count(kData + "/cited_answer.txt"));
}

TEST_P(BothKinds, MapsSamplingKeysAndReportsTheTokenLimit) {
  Fixture f(GetParam());
  // The two dialects name the token limit differently and only the v1 one receives "model", so
  // expectations switch on this flag.
  const bool v1 = GetParam() == BackendKind::V1Completions;
  Json req = weather_request("replay:prose-40", true);
  req["max_tokens"] = 99;
  // When both keys are given, max_completion_tokens (7) is the one forwarded, not max_tokens (99).
  req["max_completion_tokens"] = 7;  // the newer name wins
  req["temperature"] = 0.25;
  req["top_p"] = 0.5;
  req["seed"] = 7;
  req["stop"] = Json::array({"w30"});
  req["stream_options"] = {{"include_usage", true}};
  auto [status, events] = f.stream(req);
  ASSERT_EQ(status, 200);
  const Json sent = Json::parse(f.backend.last_body());
  EXPECT_EQ(sent[v1 ? "max_tokens" : "n_predict"], 7);
  EXPECT_FALSE(sent.contains(v1 ? "n_predict" : "max_tokens"));
  EXPECT_EQ(sent["temperature"], 0.25);
  EXPECT_EQ(sent["top_p"], 0.5);
  EXPECT_EQ(sent["seed"], 7);
  EXPECT_EQ(sent["stop"], Json::array({"w30"}));
  EXPECT_EQ(sent["stream"], true);
  EXPECT_EQ(sent.contains("model"), v1);
  EXPECT_NE(sent["prompt"].get<std::string>().find("replay:prose-40"), std::string::npos);
  const Assembled a = assemble(events);
  EXPECT_EQ(a.content, " w1 w2 w3 w4 w5");
  // The backend stopped on the 7-token limit, so the finish reason is "length" and usage reports
  // 7.
  EXPECT_EQ(a.finish_reason, "length");
  EXPECT_EQ(a.usage["completion_tokens"], 7);
}

TEST_P(BothKinds, BackendFailuresAre502BeforeTheStreamAndErrorEventsAfter) {
  Fixture f(GetParam());
  for (bool stream : {true, false}) {
    // status:500 makes the backend fail before any output, which the gateway reports as 502 in
    // both modes.
    auto r = f.post(weather_request("status:500", stream).dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_NE(error_of(r)["message"].get<std::string>().find("HTTP 500: replay backend: injected failure"),
              std::string::npos)
        << r->body;
  }
  struct Case {
    const char* words;
    const char* reason;
  };
  // Both failures come after output has begun: a streamed request has already answered 200, so it
  // ends with an error event and no [DONE], while an unstreamed one still gets 502 with the same
  // reason.
  for (const Case& c : {Case{"replay:prose-10 error-after:5", "backend error: replay backend: injected failure"},
                        Case{"replay:prose-10 drop-after:5", "before its end"}}) {
    auto [status, events] = f.stream(weather_request(c.words, true));
    ASSERT_EQ(status, 200) << c.words;
    const Assembled a = assemble(events);
    EXPECT_EQ(a.content, " w1 w2 w3") << c.words;
    EXPECT_FALSE(a.done) << c.words;
    ASSERT_TRUE(a.error.is_object()) << c.words;
    EXPECT_NE(a.error["message"].get<std::string>().find(c.reason), std::string::npos) << a.error.dump();
    auto whole = f.post(weather_request(c.words, false).dump());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 502) << c.words;
    EXPECT_NE(error_of(whole)["message"].get<std::string>().find(c.reason), std::string::npos);
  }
}

// What each backend event means, including the ones a broken backend sends.
TEST(BackendEvents, ReadsBothDialectsAndRefusesBadEvents) {
  using K = BackendKind;
  // Nesting past the library's JSON depth limit is refused, not followed.
  const std::string deep = R"({"content":"a","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // One backend event and what reading it must yield: text, error message, whether it ends the
  // stream, whether a token limit was hit, and usage if any.
  struct Case {
    K kind;
    std::string data;
    std::string text, error;
    bool end, limit;
    std::optional<ChatUsage> usage;
  };
  // For the completion dialect, stop_type "limit" marks the limit and
  // tokens_evaluated/tokens_predicted become usage; for v1, finish_reason "length" marks the limit
  // without ending, and only "[DONE]" ends.
  const Case cases[] = {
      {K::Completion, R"({"content":" w1\u00e9","stop":false})", " w1\xc3\xa9", "", false, false, {}},
      {K::Completion, R"({"content":"","stop":true,"stop_type":"limit","tokens_evaluated":7,"tokens_predicted":3})",
       "", "", true, true, ChatUsage{7, 3}},
      {K::Completion, R"({"content":"x","stop":true,"stopped_limit":false})", "x", "", true, false, {}},
      {K::V1Completions, R"({"choices":[{"index":0,"text":" w2","finish_reason":null}]})", " w2", "", false, false, {}},
      {K::V1Completions,
       R"({"choices":[{"text":"","finish_reason":"length"}],"usage":{"prompt_tokens":5,"completion_tokens":2}})", "",
       "", false, true, ChatUsage{5, 2}},
      {K::V1Completions, "[DONE]", "", "", true, false, {}},
      {K::Completion, R"({"error":{"message":"out of memory"}})", "", "backend error: out of memory", false, false, {}},
      {K::V1Completions, R"({"error":"overloaded"})", "", "backend error: overloaded", false, false, {}},
      {K::Completion, "not json", "", "backend sent an event that is not a JSON object", false, false, {}},
      {K::Completion, R"(["content"])", "", "backend sent an event that is not a JSON object", false, false, {}},
      {K::Completion, R"({"content":"a"} trailing)", "", "backend sent an event that is not a JSON object", false,
       false, {}},
      {K::Completion, deep, "", "backend sent an event that is not a JSON object", false, false, {}},
  };
  // The trace shows the first 80 characters, enough to tell cases apart without printing the
  // 200-bracket one whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 80));
    const BackendEvent e = read_backend_event(c.kind, c.data);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.error, c.error);
    EXPECT_EQ(e.end, c.end);
    EXPECT_EQ(e.hit_token_limit, c.limit);
    // Asserted, so usage is dereferenced below only when both sides have it.
    ASSERT_EQ(e.usage.has_value(), c.usage.has_value());
    if (c.usage) {
      EXPECT_EQ(e.usage->prompt_tokens, c.usage->prompt_tokens);
      EXPECT_EQ(e.usage->completion_tokens, c.usage->completion_tokens);
    }
  }
}

TEST(Gateway, ModelsAndHealth) {
  ServeSettings s;
  // The served name replaces the default in /v1/models and is the name the chat endpoint accepts.
  s.model = "quorin-5";
  Fixture f(BackendKind::Completion, s);
  auto models = f.client().Get("/v1/models");
  ASSERT_TRUE(models);
  EXPECT_EQ(models->status, 200);
  const Json m = Json::parse(models->body);
  EXPECT_EQ(m["object"], "list");
  EXPECT_EQ(m["data"][0]["id"], "quorin-5");
  auto health = f.client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(Json::parse(health->body)["status"], "ok");
  // The served name is the one the chat accepts; null options are absent.
  Json req = weather_request("", false);
  req["model"] = "quorin-5";
  // Null stream and null include_usage are treated as absent, so this is an ordinary unstreamed
  // request.
  req["stream"] = nullptr;
  req["stream_options"] = {{"include_usage", nullptr}};
  auto r = f.post(req.dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST(Gateway, BadRequestsAre400InTheErrorShape) {
  ServeSettings s;
  // The 5000-character body below exceeds this limit and must get 413.
  s.max_body_bytes = 4096;
  Fixture f(BackendKind::Completion, s);
  Json refused = weather_request("", true);
  refused["n"] = 2;
  Json unknown_model = weather_request("", true);
  unknown_model["model"] = "qrn9";
  Json bad_stream = weather_request("", false);
  bad_stream["stream"] = "yes";
  Json bad_role = weather_request("", false);
  bad_role["messages"][0]["role"] = "narrator";
  struct Case {
    std::string body;
    int status;
    std::string message;  // a part of the message
  };
  // An empty expected message matches any message, since find("") returns 0; those cases only
  // check status and shape.
  const std::vector<Case> cases = {
      {"{\"messages\": [", 400, ""},
      {"[1, 2]", 400, ""},
      {refused.dump(), 400, "`n`"},
      {bad_role.dump(), 400, "narrator"},
      {bad_stream.dump(), 400, "`stream`"},
      {unknown_model.dump(), 400, "unknown model 'qrn9'"},
      {Json{{"messages", {{{"role", "user"}, {"content", std::string(5000, 'x')}}}}}.dump(), 413, "too large"},
  };
  for (const Case& c : cases) {
    auto r = f.post(c.body);
    ASSERT_TRUE(r) << c.body.substr(0, 40);
    EXPECT_EQ(r->status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(error_of(r)["message"].get<std::string>().find(c.message), std::string::npos) << r->body;
  }
  // The backend counts requests, so zero shows every rejection happened in the gateway.
  EXPECT_EQ(f.backend.requests, 0);  // none of them reached the backend
  EXPECT_EQ(f.client().Get("/v1/nothing")->status, 404);
}

TEST(Gateway, UnreachableBackendIs502) {
  Fixture f(BackendKind::V1Completions, {}, /*backend_up=*/false);
  for (bool stream : {true, false}) {
    auto r = f.post(weather_request("", stream).dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_NE(error_of(r)["message"].get<std::string>().find("unreachable"), std::string::npos) << r->body;
  }
}

TEST(Gateway, ApiKeyIsRequiredAsABearerToken) {
  ServeSettings s;
  s.api_key = "sk-test-123";
  std::vector<std::string> lines;
  std::mutex m;
  // The gateway may log from its own threads, so lines are collected under the mutex.
  s.log = [&](std::string_view line) {
    std::lock_guard l(m);
    lines.emplace_back(line);
  };
  {
    Fixture f(BackendKind::Completion, s);
    const std::string body = weather_request("secret-body-words", false).dump();
    // No header, a wrong key, and the right key without the "Bearer " prefix must all be refused.
    for (const httplib::Headers& h : {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer sk-test-12"}},
                                      httplib::Headers{{"Authorization", "sk-test-123"}}}) {
      auto r = f.post(body, h);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 401);
      EXPECT_EQ(error_of(r)["code"], "invalid_api_key");
    }
    EXPECT_EQ(f.client().Get("/v1/models")->status, 401);
    EXPECT_EQ(f.client().Get("/health")->status, 200);  // for load balancers
    auto ok = f.post(body, {{"Authorization", "Bearer sk-test-123"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
  }
  std::lock_guard l(m);
  ASSERT_FALSE(lines.empty());
  // Neither the key nor any request body text may appear in any log line.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("sk-test"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-body-words"), std::string::npos) << line;
  }
}

TEST(Gateway, SilentBackendEndsTheStreamWithAnErrorEvent) {
  ServeSettings s;
  // Long enough that the tokens before the stall never trip it, however busy
  // the machine.
  s.backend_timeout_seconds = 2;
  Fixture f(BackendKind::Completion, s);
  // stall-after:4 stops the backend mid-stream; after the 2 s timeout the stream holds " w1 w2"
  // and ends with a backend_timeout error instead of [DONE].
  auto [status, events] = f.stream(weather_request("replay:prose-10 stall-after:4", true));
  ASSERT_EQ(status, 200);
  const Assembled a = assemble(events);
  EXPECT_EQ(a.content, " w1 w2");
  ASSERT_TRUE(a.error.is_object());
  EXPECT_EQ(a.error["code"], "backend_timeout");
  EXPECT_FALSE(a.done);
  // Silent before the first byte: 504 for a whole answer.
  auto whole = f.post(weather_request("replay:prose-10 stall-after:0", false).dump());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 504);
  // The timed-out streams must release their slots.
  EXPECT_TRUE(eventually([&] { return f.gateway->active_streams() == 0; }));
}

TEST(Gateway, ClientLeavingCancelsTheBackendRequest) {
  Fixture f(BackendKind::Completion);
  // Reading stops after three events; at 10 ms per token the backend is still producing when the
  // client leaves.
  auto [status, events] = f.stream(weather_request("replay:prose-500 delay-us:10000", true), 3);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(events.size(), 3u);
  // The backend must see the cancellation, and no backend request may run to completion.
  EXPECT_TRUE(eventually([&] { return f.backend.cancelled == 1; }));
  EXPECT_TRUE(eventually([&] { return f.gateway->active_streams() == 0 && f.backend.active == 0; }));
  EXPECT_EQ(f.backend.finished, 0);
}

TEST(Gateway, StreamLimitAnswers503WithRetryAfter) {
  ServeSettings s;
  s.max_streams = 1;
  s.retry_after_seconds = 3;
  Fixture f(BackendKind::Completion, s);
  // Four seconds of stream: the second request comes while it runs.
  std::thread slow([&] { f.stream(weather_request("replay:prose-200 delay-us:20000", true)); });
  ASSERT_TRUE(eventually([&] { return f.backend.active == 1; }));
  // Even an unstreamed request counts against max_streams and is turned away with 503 and
  // Retry-After.
  auto r = f.post(weather_request("", false).dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->get_header_value("Retry-After"), "3");
  EXPECT_EQ(error_of(r)["code"], "too_many_streams");
  slow.join();
  ASSERT_TRUE(eventually([&] { return f.gateway->active_streams() == 0; }));
  // Once the slow stream is over, the slot is free again.
  EXPECT_EQ(f.post(weather_request("", false).dump())->status, 200);
}

TEST(Gateway, ShutdownLetsStreamsFinishWithinTheGraceThenCutsThem) {
  // Within the grace period: the running stream ends normally, new
  // connections are refused.
  {
    Fixture f(BackendKind::Completion);
    std::pair<int, std::vector<std::string>> got;
    std::thread client([&] { got = f.stream(weather_request("replay:prose-40 delay-us:10000", true)); });
    ASSERT_TRUE(eventually([&] { return f.backend.active == 1; }));
    // Twenty seconds of grace easily covers 40 tokens at 10 ms; health requests start failing
    // because new connections are refused, yet the stream already running still ends with stop and
    // [DONE].
    f.gateway->shutdown(20);
    EXPECT_TRUE(eventually([&] { return !f.client().Get("/health"); }));
    client.join();
    const Assembled a = assemble(got.second);
    EXPECT_TRUE(a.done);
    EXPECT_EQ(a.finish_reason, "stop");
  }
  // Past it: the stream is cut with an error event and the server returns.
  {
    Fixture f(BackendKind::Completion);
    std::pair<int, std::vector<std::string>> got;
    std::atomic<bool> begun{false};
    std::thread client(
        [&] { got = f.stream(weather_request("replay:prose-10 stall-after:2", true), SIZE_MAX, &begun); });
    // Only a stream that has begun can be cut: before its status line the
    // gateway answers 503 instead, which a busy machine could make happen.
    ASSERT_TRUE(eventually([&] { return begun.load(); }));
    // stall-after:2 never finishes, so after 0.2 s of grace the gateway cuts the stream with a
    // shutting_down error event.
    f.gateway->shutdown(0.2);
    client.join();
    const Assembled a = assemble(got.second);
    EXPECT_FALSE(a.done);
    ASSERT_TRUE(a.error.is_object());
    EXPECT_EQ(a.error["code"], "shutting_down");
  }
}

}  // namespace
}  // namespace tessil::serve
