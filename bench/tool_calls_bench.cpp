// Streaming tool calls: total time for one answer must grow linearly with
// the length of the arguments (compare the 2 KB and 32 KB runs: about 16x).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tessil/filter.hpp"

namespace {

// Arguments object of about `size` bytes mixing strings, numbers, arrays and
// nested objects, written with blanks as models do.
std::string arguments_json(std::size_t size) {
  std::string s = "{";
  for (std::size_t i = 0; s.size() < size; ++i) {
    if (i > 0) s += ", ";
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on literal + temporary.
    std::string key = "\"p";
    key += std::to_string(i);
    key += "\": ";
    switch (i % 4) {
      case 0: s += key + "\"weather report for Paris, \\\"today\\\" and tomorrow\""; break;
      case 1: s += key + std::to_string(i * 37); break;
      case 2: s += key + "[1, 2.5, true, null, \"x}\"]"; break;
      default: s += key + "{\"lang\": \"fr\", \"limit\": 10}"; break;
    }
  }
  return s + "}";
}

// The same arguments as nested qrn5 value tags.
std::string nested_call(std::size_t size) {
  std::string s = "<vorl:tool_call id=\"0\" name=\"web_search\">";
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < size; ++i) {
    std::string name = "p";
    name += std::to_string(i);
    std::string v;
    switch (i % 4) {
      case 0: v = "<vorl:value name=\"" + name + "\" type=\"raw\">weather report for Paris, \"today\" and tomorrow</vorl:value>"; break;
      case 1: v = "<vorl:value name=\"" + name + "\" type=\"json\">" + std::to_string(i * 37) + "</vorl:value>"; break;
      case 2:
        v = "<vorl:value name=\"" + name + "\" type=\"list\"><vorl:value type=\"json\">1</vorl:value>"
            "<vorl:value type=\"json\">2.5</vorl:value><vorl:value type=\"raw\">x}</vorl:value></vorl:value>";
        break;
      default:
        v = "<vorl:value name=\"" + name + "\" type=\"dict\"><vorl:value name=\"lang\" type=\"raw\">fr</vorl:value>"
            "<vorl:value name=\"limit\" type=\"json\">10</vorl:value></vorl:value>";
    }
    bytes += v.size() / 3;  // about the size of the JSON it stands for
    s += v;
  }
  return s + "</vorl:tool_call>";
}

std::vector<std::string> tokens_of(const std::string& text, std::size_t size) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < text.size(); i += size) tokens.push_back(text.substr(i, size));
  return tokens;
}

void run(benchmark::State& state, const tessil::FilterOptions& options, const std::vector<std::string>& tokens,
         std::size_t bytes) {
  for (auto _ : state) {
    tessil::Filter filter(options);
    std::size_t fragments = 0;
    for (const auto& t : tokens) fragments += filter.write_decoded(t).tool_calls.size();
    fragments += filter.flush_partials().tool_calls.size();
    benchmark::DoNotOptimize(fragments);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Qrn4ToolCall(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  tessil::FilterOptions options = tessil::FilterOptions().qrn4();
  if (state.range(1) != 0) options.stream_processed_params_on();
  const std::string text = "<|START_THINKING|>I will search.<|END_THINKING|><|START_ACTION|>[{\"tool_call_id\": \"0\", "
                           "\"tool_name\": \"web_search\", \"parameters\": " +
                           arguments_json(size) + "}]<|END_ACTION|>";
  run(state, options, tokens_of(text, 4), text.size());
}
BENCHMARK(BM_Qrn4ToolCall)->ArgNames({"bytes", "processed"})->ArgsProduct({{2048, 32768}, {0, 1}});

void BM_Qrn5NestedToolCall(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  tessil::FilterOptions options = tessil::FilterOptions().qrn5();
  if (state.range(1) != 0) options.stream_processed_params_on();
  const std::string text = "<|START_THINKING|>I will search.<|END_THINKING|><vorl:tool_calls>" + nested_call(size) +
                           "</vorl:tool_calls>";
  run(state, options, tokens_of(text, 4), text.size());
}
BENCHMARK(BM_Qrn5NestedToolCall)->ArgNames({"bytes", "processed"})->ArgsProduct({{2048, 32768}, {0, 1}});

// The whole output in one call: the parser sees the entire call at once.
void BM_Qrn5NestedWholeText(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string text = "<|START_THINKING|>I will search.<|END_THINKING|><vorl:tool_calls>" + nested_call(size) +
                           "</vorl:tool_calls>";
  for (auto _ : state) {
    tessil::Filter filter(tessil::FilterOptions().qrn5());
    benchmark::DoNotOptimize(filter.process_full_text(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Qrn5NestedWholeText)->ArgName("bytes")->Arg(2048)->Arg(32768)->Arg(131072);

// Many sibling calls in one write: the result folds one entry per call, so
// the time per call must stay flat from 1x to 16x calls (compare the
// 1000, 4000 and 16000 runs: about 4x and 16x the time of the first).
std::string sibling_calls(std::size_t calls, bool nested) {
  std::string s = "<vorl:tool_calls>";
  for (std::size_t i = 0; i < calls; ++i) {
    s += "<vorl:tool_call id=\"" + std::to_string(i) + "\" name=\"lookup\">";
    s += nested ? "<vorl:value name=\"q\" type=\"raw\">item</vorl:value>"
                : "<vorl:tool_param name=\"q\">item</vorl:tool_param>";
    s += "</vorl:tool_call>";
  }
  return s + "</vorl:tool_calls>";
}

void BM_Qrn5SiblingCallsOneWrite(benchmark::State& state) {
  const auto calls = static_cast<std::size_t>(state.range(0));
  const bool nested = state.range(1) != 0;
  const std::string text = sibling_calls(calls, nested);
  const tessil::FilterOptions options = tessil::FilterOptions().qrn5().vorl_nested_xml_enabled(nested);
  for (auto _ : state) {
    tessil::Filter filter(options);
    const auto result = filter.write_decoded(text);
    if (result.tool_calls.size() != calls) state.SkipWithError("calls lost");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls));
}
BENCHMARK(BM_Qrn5SiblingCallsOneWrite)
    ->ArgNames({"calls", "nested"})
    ->ArgsProduct({{1000, 4000, 16000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The same through process_full_text, which folds every write of the output.
void BM_Qrn5SiblingCallsWholeText(benchmark::State& state) {
  const auto calls = static_cast<std::size_t>(state.range(0));
  const std::string text = sibling_calls(calls, true);
  for (auto _ : state) {
    tessil::Filter filter(tessil::FilterOptions().qrn5());
    const auto result = filter.process_full_text(text);
    if (result.tool_calls.size() != calls) state.SkipWithError("calls lost");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls));
}
BENCHMARK(BM_Qrn5SiblingCallsWholeText)
    ->ArgName("calls")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

// One call with `count` nested dict values, or with `count` sibling
// parameters, in one write: 1x, 4x and 16x inputs, time per item flat.
void BM_Qrn5DeepNestingOneWrite(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::string text = "<vorl:tool_calls><vorl:tool_call id=\"0\" name=\"s\">";
  for (std::size_t i = 0; i < count; ++i) text += "<vorl:value name=\"a\" type=\"dict\">";
  text += "x";
  for (std::size_t i = 0; i < count; ++i) text += "</vorl:value>";
  text += "</vorl:tool_call></vorl:tool_calls>";
  for (auto _ : state) {
    tessil::Filter filter(tessil::FilterOptions().qrn5());
    benchmark::DoNotOptimize(filter.write_decoded(text));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_Qrn5DeepNestingOneWrite)
    ->ArgName("depth")
    ->Arg(3125)
    ->Arg(12500)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);

void BM_Qrn5ManyParametersOneWrite(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool nested = state.range(1) != 0;
  std::string text = "<vorl:tool_calls><vorl:tool_call id=\"0\" name=\"s\">";
  for (std::size_t i = 0; i < count; ++i)
    text += nested ? "<vorl:value name=\"p\" type=\"raw\">v</vorl:value>"
                   : "<vorl:tool_param name=\"p\">v</vorl:tool_param>";
  text += "</vorl:tool_call></vorl:tool_calls>";
  const tessil::FilterOptions options = tessil::FilterOptions().qrn5().vorl_nested_xml_enabled(nested);
  for (auto _ : state) {
    tessil::Filter filter(options);
    benchmark::DoNotOptimize(filter.write_decoded(text));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_Qrn5ManyParametersOneWrite)
    ->ArgNames({"params", "nested"})
    ->ArgsProduct({{3125, 12500, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
