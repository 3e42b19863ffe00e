// Cost of the chat-completions stream adapter over the filter it wraps.
//
//   BM_Filter/prose        qrn4 filter alone: a prose answer in 4-byte tokens
//   BM_Adapter/prose       ChatCompletionStream over the same tokens
//   BM_Filter/tool_call    qrn4 filter alone: a JSON tool action (long
//                          arguments) in 4-byte tokens
//   BM_Adapter/tool_call   ChatCompletionStream over the same tokens
//   BM_AdapterText/...     the same, each chunk written as JSON text
//                          (write_text: what a server sends)
//
// per_token is the mean CPU time of one write over the stream. BM_Adapter
// builds a JSON value per chunk; BM_AdapterText appends the chunk's text to
// a reused buffer. The goal: the adapter at most 2x the filter alone.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tessil/chat_completions.hpp"

namespace {

using tessil::ChatCompletionStream;
using tessil::Filter;
using tessil::FilterOptions;

std::string make_prose(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"the", "model", "answers", "question", "with", "care", "and", "data",
                                "from", "several", "sources", "while", "noting", "A", "total", "found."};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < bytes) {
    out += words[rng() % (sizeof(words) / sizeof(words[0]))];
    out += (rng() % 12 == 0) ? "\n" : " ";
  }
  out.resize(bytes);
  return out;
}

std::vector<std::string> split_tokens(const std::string& text, std::size_t size) {
  std::vector<std::string> tokens;
  for (std::size_t at = 0; at < text.size(); at += size) tokens.push_back(text.substr(at, size));
  return tokens;
}

std::string output(bool tool_call) {
  if (!tool_call) return "<|START_RESPONSE|>" + make_prose(16 * 1024, 7) + "<|END_RESPONSE|>";
  return "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"write_file\", \"parameters\": {\"path\": "
         "\"notes.txt\", \"text\": \"" +
         make_prose(16 * 1024, 9) + "\"}}]<|END_ACTION|>";
}

std::string clean(std::string s) {
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

enum class Mode { Filter, Values, Text };

void run(benchmark::State& state, Mode mode, bool tool_call) {
  FilterOptions options;
  options.qrn4().start_in_answer();
  const auto tokens = split_tokens(clean(output(tool_call)), 4);
  std::size_t produced = 0;
  for (auto _ : state) {
    if (mode == Mode::Text) {
      ChatCompletionStream s(options, {}, {.id = "chatcmpl-bench", .model = "m", .created = 1, .seed = 1});
      std::string text;
      for (const auto& t : tokens) {
        text.clear();
        produced += s.write_text(t, text) ? 1 : 0;
        benchmark::DoNotOptimize(text);
      }
      text.clear();
      s.finish_text(text);
      benchmark::DoNotOptimize(text);
    } else if (mode == Mode::Values) {
      ChatCompletionStream s(options, {}, {.id = "chatcmpl-bench", .model = "m", .created = 1, .seed = 1});
      for (const auto& t : tokens) {
        auto chunks = s.write(t);
        produced += chunks.size();
        benchmark::DoNotOptimize(chunks);
      }
      auto last = s.finish();
      benchmark::DoNotOptimize(last);
    } else {
      Filter f(options);
      for (const auto& t : tokens) {
        auto r = f.write_decoded(t);
        produced += r.empty() ? 0 : 1;
        benchmark::DoNotOptimize(r);
      }
      auto last = f.flush_partials();
      benchmark::DoNotOptimize(last);
    }
  }
  state.counters["per_token"] = benchmark::Counter(static_cast<double>(state.iterations() * tokens.size()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(produced);
}

void BM_Filter(benchmark::State& state) { run(state, Mode::Filter, state.range(0) == 1); }
void BM_Adapter(benchmark::State& state) { run(state, Mode::Values, state.range(0) == 1); }
void BM_AdapterText(benchmark::State& state) { run(state, Mode::Text, state.range(0) == 1); }

BENCHMARK(BM_Filter)->ArgName("tool_call")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Adapter)->ArgName("tool_call")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdapterText)->ArgName("tool_call")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
