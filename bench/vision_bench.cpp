// Vision parsing cost per input byte, over growing generations: the parse is
// one pass over the text, so throughput should not fall as the input grows.
#include <benchmark/benchmark.h>

#include <string>

#include "tessil/vision.hpp"

namespace {

std::string page(long blocks) {
  std::string text;
  for (long i = 0; i < blocks; ++i) {
    text += "Paragraph of page text before the element, with a few words in it.\n\n";
    text += "[visual_element]\ntype: table\nbbox: 10, 20, 300, 400\ntitle: Revenue by quarter\n";
    text += "description: A table of revenue\n  continued on a second line\n";
    text += "html: <table><tr><td>1</td><td>2</td></tr></table>\n[/visual_element]\n";
  }
  return text;
}

void BM_ParseVisionGeneration(benchmark::State& state) {
  const std::string text = page(state.range(0));
  for (auto _ : state) {
    auto parsed = tessil::parse_vision_generation(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseVisionGeneration)->RangeMultiplier(8)->Range(1, 4096)->Complexity(benchmark::oN);

// One huge block whose description runs over many continuation lines.
void BM_ParseLongField(benchmark::State& state) {
  std::string text = "[visual_element]\ndescription: start\n";
  for (long i = 0; i < state.range(0); ++i) text += "  more description text on another line\n";
  text += "[/visual_element]\n";
  for (auto _ : state) {
    auto parsed = tessil::parse_vision_generation(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLongField)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
