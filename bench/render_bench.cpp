// render_qrn4 on the Liquid path (built-in template), from the options record
// to the prompt, for conversations of growing length with tools and documents.
#include <benchmark/benchmark.h>

#include "prompt/backends/liquid_backend.hpp"
#include "tessil/render.hpp"

namespace {

using tessil::Json;

// Wraps plain text as a Text content item for the message bodies below.
tessil::Content text_item(std::string text) {
  tessil::Content c;
  c.type = tessil::ContentType::Text;
  c.text = std::move(text);
  return c;
}

// Parses `json` into a Document content item; the literals passed here are fixed JSON texts.
tessil::Content document_item(const char* json) {
  tessil::Content c;
  c.type = tessil::ContentType::Document;
  c.document = Json::parse(json);
  return c;
}

// Builds the same request for a given length: two tools and two documents stay constant, while the
// messages grow.
tessil::RenderQrn4Options make_request(int message_count) {
  tessil::RenderQrn4Options o;
  o.available_tools = {
      {"web_search", "Searches the web and returns the top results.",
       Json::parse(R"({"type": "object", "properties": {"query": {"type": "string", "description": "What to look for"}}, "required": ["query"]})")},
      {"calculator", "Evaluates an arithmetic expression.",
       Json::parse(R"({"type": "object", "properties": {"expression": {"type": "string"}}, "required": ["expression"]})")},
  };
  o.documents = {Json::parse(R"({"id": "doc-1", "title": "Travel guide", "text": "Zürich is the largest city in Switzerland."})"),
                 Json::parse(R"({"id": "doc-2", "title": "Climate", "text": "Summers are warm, winters are cold and grey."})")};
  o.escaped_special_tokens = {{"<|END_OF_TURN_TOKEN|>", "<END_OF_TURN>"}};
  int call = 0;
  // The loop stops on the number of messages rather than on `i`, and each pass appends exactly one
  // message, so the result holds exactly `message_count` messages (none for 0).
  for (int i = 0; o.messages.size() < static_cast<std::size_t>(message_count); ++i) {
    tessil::Message m;
    // Cycles through a user question, a chatbot turn with a tool call, that call's tool result and
    // a cited answer. With 2 messages, the call has no tool result yet.
    switch (i % 4) {
      case 0:
        m.role = tessil::Role::User;
        m.content = {text_item("What is the weather like in Zürich this week, and should I pack an umbrella?")};
        break;
      case 1: {
        m.role = tessil::Role::Chatbot;
        m.content = {text_item("I will search for the forecast.")};
        m.tool_calls = {{"call-" + std::to_string(call++), "web_search",
                         R"({"query": "Zürich weather forecast", "max_results": 3})"}};
        break;
      }
      case 2:
        m.role = tessil::Role::Tool;
        // Points at the id issued in the case 1 just before. For example, at i = 5 `call` becomes
        // 2, so i = 6 answers "call-1".
        m.tool_call_id = "call-" + std::to_string(call - 1);
        m.content = {document_item(R"({"id": "r", "url": "https://example.com/w", "snippet": "Rain on Tuesday, sunny later."})"),
                     text_item("Second result: 18°C on average.")};
        break;
      default:
        m.role = tessil::Role::Chatbot;
        m.content = {text_item("Expect rain on Tuesday, then sunshine.")};
        // "Expect rain on Tuesda" is the first 21 characters of the answer text, matching the
        // range 0 to 21.
        m.citations = {{0, 21, "Expect rain on Tuesda", {{1, {0}, {}}}, false}};
        break;
    }
    o.messages.push_back(std::move(m));
  }
  return o;
}

void BM_RenderQrn4Liquid(benchmark::State& state) {
  // The request is built once, outside the timed loop, so only rendering is measured.
  const auto options = make_request(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto prompt = tessil::render_qrn4(options);
    // On failure the run stops, and `bytes` keeps its last value (0 if the first render failed).
    if (!prompt.ok()) {
      state.SkipWithError(prompt.error().display().c_str());
      break;
    }
    bytes = prompt->size();
    benchmark::DoNotOptimize(prompt);
  }
  state.counters["prompt_bytes"] = static_cast<double>(bytes);
  // Records the message count so that Complexity() can fit the timings at 2, 20 and 200.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenderQrn4Liquid)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond)->Complexity();

// The preparation alone (reading nothing, rendering nothing): validation,
// numbering, escaping, result texts and the context object.
void BM_BuildQrn4Context(benchmark::State& state) {
  // Uses the same request as the render benchmark, so the two timings can be compared per length.
  const auto options = make_request(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto context = tessil::prompt::build_qrn4_context(options);
    benchmark::DoNotOptimize(context);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildQrn4Context)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
