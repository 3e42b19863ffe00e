// Reading the JSON texts of chat requests: the fast reader against nlohmann's
// parser, on a tool call, a tool-result document and a ~32 KB text. The fast
// reader should be at least 3x faster on the small texts.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json_input.hpp"
#include "json/json_parse.hpp"

namespace {

const std::string kToolCall =
    "{\"tool_call_id\": \"3\", \"tool_name\": \"weather\", \"parameters\": {\"city\": \"Z\xC3\xBCrich\", "
    "\"days\": 3, \"units\": {\"temp\": \"C\"}, \"hourly\": false}}";

const std::string kDocument = "{\"content\": \"Sunny, 21 \xC2\xB0" "C by day and 12 \xC2\xB0" "C at night; light wind.\"}";

// About 32 KB of mixed members: strings with escapes and non-ASCII text,
// integers, doubles, arrays and nested objects.
std::string large_text() {
  std::string s = "{";
  for (int i = 0; s.size() < 32 * 1024; ++i) {
    if (i > 0) s += ", ";
    std::string key = "\"field_";
    key += std::to_string(i);
    key += "\": ";
    s += key;
    switch (i % 4) {
      case 0: s += "\"weather report for Z\xC3\xBCrich, \\\"today\\\" and tomorrow\\n\""; break;
      case 1: s += std::to_string(i * 7919) + ".25"; break;
      case 2: s += "[1, -2, 3.5e3, true, null, \"x}\"]"; break;
      default: s += "{\"lang\": \"de\", \"limit\": " + std::to_string(i) + "}"; break;
    }
  }
  return s + "}";
}

const std::string& text_for(int which) {
  static const std::string kLarge = large_text();
  switch (which) {
    case 0: return kToolCall;
    case 1: return kDocument;
    default: return kLarge;
  }
}

void label(benchmark::State& state, const std::string& text) {
  static const char* const kNames[] = {"tool_call", "document", "large"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FastParse(benchmark::State& state) {
  const std::string& text = text_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = tessil::json::fast_parse(text, tessil::json::kMaxJsonDepth);
    if (!value) state.SkipWithError("fast path declined the text");
    benchmark::DoNotOptimize(value);
  }
  label(state, text);
}

void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = text_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = nlohmann::ordered_json::parse(text.begin(), text.end());
    benchmark::DoNotOptimize(value);
  }
  label(state, text);
}

// The whole request-path entry point, fast path included.
void BM_ParseJsonText(benchmark::State& state) {
  const std::string& text = text_for(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = tessil::json::parse_json_text(text);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  label(state, text);
}

BENCHMARK(BM_FastParse)->DenseRange(0, 2);
BENCHMARK(BM_Nlohmann)->DenseRange(0, 2);
BENCHMARK(BM_ParseJsonText)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
