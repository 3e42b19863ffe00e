// Rendering on the Jinja path, from the option record to the prompt
// (preparation, conversion, context, template parse and render included):
// render_qrn5 ("qrn5") and render_qrn4 with "qrn4-v2", for conversations of
// 2, 20 and 200 messages with tools and documents; and render_qrn5 with a
// caller's template of the same text, new on every call or sent again.
//
// Next to each figure: Python Jinja2 rendering the same template text with
// the same context (as captured from our driver), its compiled template
// cached, measured in one Python run before the benchmarks start. Counters:
//   jinja2_us  Jinja2's time per render, in microseconds
//   x_faster   Jinja2's time divided by ours
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "tessil/render.hpp"
#include "../tests/prompt/jinja_capture.hpp"
#include "prompt/backends/parsed_templates.hpp"

namespace tessil {
namespace {

Json text_item(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

// A conversation of `n` messages cycling through a user question, a tool-call
// turn with a plan, its tool result, and a cited answer.
Json request(int n) {
  Json messages = Json::array();
  int call = 0;
  for (int i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0:
        messages.push_back({{"role", "user"},
                            {"content", {text_item("What is the weather in city " + std::to_string(i) +
                                                   " and what should I pack for a three-day trip?")}}});
        break;
      case 1:
        messages.push_back(
            {{"role", "chatbot"},
             {"content", {text_item("I will look up the forecast first.")}},
             {"tool_calls",
              {{{"id", "call-" + std::to_string(call)},
                {"name", "weather"},
                {"parameters", R"({"city": "Zürich", "days": 3, "units": {"temp": "C"}, "hourly": false})"}}}}});
        break;
      case 2:
        messages.push_back({{"role", "tool"},
                            {"tool_call_id", "call-" + std::to_string(call++)},
                            {"content", {text_item("Sunny, 21 °C by day and 12 °C at night; light wind."),
                                         {{"type", "document"}, {"document", {{"day", 2}, {"sky", "cloudy"}}}}}}});
        break;
      default:
        messages.push_back(
            {{"role", "chatbot"},
             {"content", {text_item("It will be sunny and mild, so pack light layers and a jacket.")}},
             {"citations",
              {{{"start_index", 11}, {"end_index", 25}, {"text", "sunny and mild"},
                {"sources", {{{"tool_call_index", 1}, {"tool_result_indices", {0}}}}}, {"is_thinking", false}}}}});
    }
  }
  Json tools = Json::array();
  for (const char* name : {"weather", "search", "calendar"})
    tools.push_back({{"name", name},
                     {"description", std::string("Looks things up with the ") + name + " service."},
                     {"parameters",
                      {{"type", "object"},
                       {"properties", {{"city", {{"type", "string"}}}, {"days", {{"type", "integer"}}}}},
                       {"required", {"city"}}}}});
  Json documents = Json::array();
  for (int d = 0; d < 3; ++d)
    documents.push_back({{"id", "doc-" + std::to_string(d)},
                         {"title", "Travel guide, part " + std::to_string(d)},
                         {"text", "Pack for changing weather; evenings are cool in the mountains."}});
  return {{"messages", messages}, {"available_tools", tools}, {"documents", documents}};
}

RenderQrn4Options qrn5_options(int n) { return *read_render_qrn4_options(request(n)); }

RenderQrn4Options qrn4_options(int n) {
  Json o = request(n);
  o["use_jinja"] = true;
  o["template_id"] = "qrn4-v2";
  return *read_render_qrn4_options(o);
}

// Jinja2's time per render (ns), keyed by (operation, messages).
using Key = std::pair<std::string, int>;
std::map<Key, double>& jinja2_times() {
  static std::map<Key, double> times;
  return times;
}

// One Python run timing all six configurations.
void measure_jinja2() {
  std::vector<Key> keys;
  Json specs = Json::array();
  for (int n : {2, 20, 200}) {
    for (const char* op : {"qrn5", "qrn4-v2"}) {
      prompt::JinjaJobCapture capture;
      auto out = std::string(op) == "qrn5" ? capture.render_qrn5(qrn5_options(n))
                                           : capture.render_qrn4(qrn4_options(n));
      if (!out.ok() || capture.jobs().empty()) continue;
      specs.push_back({{"source", capture.jobs()[0].source},
                       {"context", capture.jobs()[0].context},
                       {"iterations", n >= 200 ? 30 : 300}});
      keys.emplace_back(op, n);
    }
  }
  char path[] = "/tmp/tessil_render_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  close(fd);
  std::ofstream(path) << Json{{"time", specs}}.dump();
  const std::string command = std::string("/usr/bin/python3 ") + TESSIL_SOURCE_DIR +
                              "/tests/prompt/data/jinja/jinja2_oracle.py < " + path;
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
  }
  std::remove(path);
  const Json answer = Json::parse(output, nullptr, false);
  if (!answer.is_array() || answer.size() != keys.size()) {
    std::fprintf(stderr, "Jinja2 timing unavailable: %s\n", output.substr(0, 300).c_str());
    return;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) jinja2_times()[keys[i]] = answer[i]["ns_per_render"].get<double>();
}

template <class Render>
void run(benchmark::State& state, const std::string& op, Render render) {
  const int n = static_cast<int>(state.range(0));
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto prompt = render();
    if (!prompt.ok()) {
      state.SkipWithError(prompt.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(prompt);
  }
  const double ours_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(state.iterations());
  state.counters["messages"] = n;
  if (auto it = jinja2_times().find({op, n}); it != jinja2_times().end()) {
    state.counters["jinja2_us"] = it->second / 1000.0;
    state.counters["x_faster"] = it->second / ours_ns;
  }
}

void BM_render_qrn5(benchmark::State& state) {
  const RenderQrn4Options options = qrn5_options(static_cast<int>(state.range(0)));
  run(state, "qrn5", [&] { return render_qrn5(options); });
}

void BM_render_qrn4_v2(benchmark::State& state) {
  const RenderQrn4Options options = qrn4_options(static_cast<int>(state.range(0)));
  run(state, "qrn4-v2", [&] { return render_qrn4(options); });
}

// A caller's own template (the "qrn5" text with a comment added, so it is
// not recognised as the built-in one) through the driver. "new": the text is
// new on every call, so it is parsed on every call; "again": the same text
// on every call, as a serving stack sends it, so its parse is kept.
RenderQrn4Options caller_template_options(int n) {
  RenderQrn4Options options = qrn5_options(n);
  prompt::JinjaJobCapture capture;
  if (capture.render_qrn5(options).ok() && !capture.jobs().empty())
    options.template_jinja = capture.jobs()[0].source + "{# the caller's copy #}";
  return options;
}

void BM_render_qrn5_caller_template_new(benchmark::State& state) {
  const RenderQrn4Options options = caller_template_options(static_cast<int>(state.range(0)));
  run(state, "qrn5", [&] {
    prompt::clear_parsed_template_cache();
    return render_qrn5(options);
  });
}

void BM_render_qrn5_caller_template_again(benchmark::State& state) {
  const RenderQrn4Options options = caller_template_options(static_cast<int>(state.range(0)));
  run(state, "qrn5", [&] { return render_qrn5(options); });
}

BENCHMARK(BM_render_qrn5)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_qrn5_caller_template_new)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_qrn5_caller_template_again)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_qrn4_v2)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessil

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tessil::measure_jinja2();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
