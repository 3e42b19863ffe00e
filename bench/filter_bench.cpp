// Streaming filter throughput.
//
//   BM_ProseAnswer          qrn4 answer text in 4-byte tokens
//   BM_ProseWithCitations   the same with a citation every ~200 bytes
//   BM_IgnoreMode/<bytes>   rag before any heading: everything waits in the
//                           buffer; time must grow linearly with the size
//
// per_token is the mean CPU time of one write_decoded over the stream; run
// with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for
// its median.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tessil/filter.hpp"

namespace {

using tessil::Filter;
using tessil::FilterOptions;

// Deterministic English-like prose, with the capitals and punctuation that
// make the search look at candidate bytes now and then.
std::string make_prose(std::size_t bytes, unsigned seed, std::size_t citation_every = 0) {
  static const char* words[] = {"the",    "model", "answers", "Grounded", "question", "with",  "care",   "and",
                                "Answer", "data",  "from",    "several",  "sources",  "while", "noting", "<b>",
                                "A",      "grand", "total",   "of",       "3",        "items", "is",     "found."};
  std::mt19937 rng(seed);
  std::string out;
  std::size_t next_citation = citation_every;
  while (out.size() < bytes) {
    if (citation_every != 0 && out.size() >= next_citation) {
      out += "<co>cited fact</co: 0:[1,2]> ";
      next_citation += citation_every;
    }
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

void stream(benchmark::State& state, const FilterOptions& options, const std::string& start,
            const std::vector<std::string>& tokens, std::size_t bytes) {
  std::size_t emitted = 0;
  for (auto _ : state) {
    Filter filter(options);
    filter.write_decoded(start);
    for (const auto& t : tokens) {
      auto result = filter.write_decoded(t);
      emitted += result.content ? result.content->size() : 0;
      benchmark::DoNotOptimize(result);
    }
    auto last = filter.flush_partials();
    benchmark::DoNotOptimize(last);
  }
  benchmark::DoNotOptimize(emitted);
  const auto writes = static_cast<double>(tokens.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tokens.size()));
  // Inverted rate: seconds per write, printed with an SI prefix ("92.1ns").
  state.counters["per_token"] =
      benchmark::Counter(writes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProseAnswer(benchmark::State& state) {
  const std::string text = make_prose(8000, 1);  // ~2,000 tokens
  stream(state, FilterOptions().qrn4(), "<|START_RESPONSE|>", split_tokens(text, 4), text.size());
}
BENCHMARK(BM_ProseAnswer)->Unit(benchmark::kMicrosecond);

void BM_ProseWithCitations(benchmark::State& state) {
  const std::string text = make_prose(8000, 1, 200);
  stream(state, FilterOptions().qrn4(), "<|START_RESPONSE|>", split_tokens(text, 4), text.size());
}
BENCHMARK(BM_ProseWithCitations)->Unit(benchmark::kMicrosecond);

void BM_IgnoreMode(benchmark::State& state) {
  const std::string text = make_prose(static_cast<std::size_t>(state.range(0)), 2);
  stream(state, FilterOptions().rag(), "", split_tokens(text, 4), text.size());
}
BENCHMARK(BM_IgnoreMode)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
