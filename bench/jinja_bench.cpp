// Jinja engine speed: parse and render of a realistic chat template
// (tests/engines/jinja/data/chat_template.jinja, ~7 KB with macros, loops, tojson)
// for conversations of 2, 20 and 200 messages with tools and documents.
//
// Python Jinja2 renders the same template and contexts in the same run (one
// python3 process, started before the benchmarks); its figures appear as
// counters on the ParseAndRender rows:
//   jinja2_cached_us   Jinja2 render with the compiled template cached
//   jinja2_compile_us  Jinja2 compile + render per call
//   x_vs_cached        how many times faster our parse + render is than the
//                      cached Jinja2 render (both CPU time)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "../tests/engines/jinja/chat_conversation.hpp"
#include "engines/jinja/jinja.hpp"

namespace {

// Conversation sizes used by run_reference; g_reference is keyed by them, so a size passed through
// Arg below but missing here runs without the Jinja2 counters.
const int kSizes[] = {2, 20, 200};

// Reads the whole file as bytes with no error check; a missing file leaves an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Read once on first call and shared by every benchmark; TESSIL_SOURCE_DIR must be defined at
// build time.
const std::string& chat_template() {
  static const std::string text = read_file(std::string(TESSIL_SOURCE_DIR) + "/tests/engines/jinja/data/chat_template.jinja");
  return text;
}

// Builds each conversation once per size, so building the context stays out of the timed loops;
// std::map keeps earlier references valid when later sizes are inserted.
const nlohmann::ordered_json& context(int turns) {
  static std::map<int, nlohmann::ordered_json> cache;
  auto it = cache.find(turns);
  if (it == cache.end()) it = cache.emplace(turns, tessil::jinja::testing::chat_context(turns)).first;
  return it->second;
}

// Jinja2 timings in microseconds per call, by conversation size.
struct Reference {
  // Both fields stay zero unless run_reference reads a result for this size.
  double cached_us = 0;
  double compile_us = 0;
};
// Filled once by run_reference before any benchmark runs; if Python fails it stays empty, and
// BM_ParseAndRender then adds no Jinja2 counters.
std::map<int, Reference> g_reference;

// per_call does one warm-up call, then repeats until more than budget seconds of process CPU time
// have passed and at least 3 calls were made, returning microseconds per call; the compile figure
// builds a new Environment inside every call.
constexpr const char* kPythonTimer = R"PY(
import json, sys, time, math
import jinja2

def tojson(value, *args, **kwargs):
    if args or kwargs:
        raise TypeError("too many arguments")
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))

def env():
    e = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, extensions=["jinja2.ext.loopcontrols"])
    e.filters["tojson"] = tojson
    return e

def per_call(fn, budget=0.6):
    fn()
    # CPU time of the process, comparable with the CPU column of our rows.
    n, start = 0, time.process_time()
    while True:
        fn()
        n += 1
        elapsed = time.process_time() - start
        if elapsed > budget and n >= 3:
            return elapsed / n * 1e6

source = open(sys.argv[1], encoding="utf-8").read()
contexts = json.load(open(sys.argv[2], encoding="utf-8"))
out = {}
for size, ctx in contexts.items():
    e = env()
    cached = e.from_string(source)
    out[size] = {
        "cached_us": per_call(lambda: cached.render(**ctx)),
        "compile_us": per_call(lambda: env().from_string(source).render(**ctx)),
    }
json.dump(out, open(sys.argv[3], "w"))
)PY";

// Writes the script and the contexts (keyed by size as decimal strings) into a new temporary
// directory, runs python3 on them and reads results.json back; main calls it before
// RunSpecifiedBenchmarks, because BM_ParseAndRender reads g_reference when it finishes.
void run_reference() {
  char dir_template[] = "/tmp/tessil_jinja_bench_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  // If the temporary directory cannot be created, nothing is measured and no message is printed.
  if (dir == nullptr) return;
  const std::string script = std::string(dir) + "/timer.py";
  const std::string contexts = std::string(dir) + "/contexts.json";
  const std::string results = std::string(dir) + "/results.json";
  std::ofstream(script) << kPythonTimer;
  nlohmann::ordered_json all = nlohmann::ordered_json::object();
  for (int n : kSizes) all[std::to_string(n)] = context(n);
  std::ofstream(contexts) << all.dump();
  const std::string template_path = std::string(TESSIL_SOURCE_DIR) + "/tests/engines/jinja/data/chat_template.jinja";
  const std::string cmd = "/usr/bin/python3 " + script + " " + template_path + " " + contexts + " " + results;
  if (std::system(cmd.c_str()) == 0) {
    // Parsing without exceptions: a malformed results file gives a discarded value, which is not
    // an object, so g_reference stays empty.
    const auto r = nlohmann::json::parse(read_file(results), nullptr, false);
    if (r.is_object()) {
      for (int n : kSizes) {
        const auto& e = r[std::to_string(n)];
        g_reference[n] = {e["cached_us"].get<double>(), e["compile_us"].get<double>()};
      }
    }
  } else {
    std::fprintf(stderr, "Python Jinja2 reference timing failed; counters omitted\n");
  }
  // The files are removed whatever the outcome; rmdir only succeeds once the directory is empty.
  std::remove(script.c_str());
  std::remove(contexts.c_str());
  std::remove(results.c_str());
  rmdir(dir);
}

// Parse only; bytes processed is the template size times the number of iterations.
void BM_Parse(benchmark::State& state) {
  const std::string& text = chat_template();
  for (auto _ : state) {
    auto t = tessil::jinja::parse(text);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);

// Parses once outside the loop so that only the render is timed; output_bytes is the size of the
// last render, or 0 if it failed.
void BM_RenderCached(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto parsed = tessil::jinja::parse(chat_template());
  if (!parsed) {
    state.SkipWithError(parsed.error().message.c_str());
    return;
  }
  const auto& ctx = context(n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = tessil::jinja::render(**parsed, ctx);
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderCached)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// Parse and render on every iteration; the first error stops the benchmark with its message.
void BM_ParseAndRender(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& ctx = context(n);
  for (auto _ : state) {
    auto parsed = tessil::jinja::parse(chat_template());
    if (!parsed) {
      state.SkipWithError(parsed.error().message.c_str());
      return;
    }
    auto out = tessil::jinja::render(**parsed, ctx);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  // kIsRate divides the value by our total time: Jinja2's cached time for the same number of
  // iterations over ours. For example, 300 us against 100 us per call over 1000 iterations gives
  // 0.3 s / 0.1 s = 3.
  const auto it = g_reference.find(n);
  if (it != g_reference.end()) {
    state.counters["jinja2_cached_us"] = it->second.cached_us;
    state.counters["jinja2_compile_us"] = it->second.compile_us;
    // Our time per iteration, in microseconds, against Jinja2's cached render.
    state.counters["x_vs_cached"] = benchmark::Counter(
        it->second.cached_us * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}
BENCHMARK(BM_ParseAndRender)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

// Unrecognized flags end the program before Python runs; the reference timing always happens, even
// when a filter selects no ParseAndRender row.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  run_reference();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
