// Parse + render of a prompt-sized Liquid template (about 20 KB, captures,
// loops, conditions, filters) with a 20-message chat context, and the same
// work done by the reference Ruby Liquid library for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engines/liquid/liquid.hpp"

namespace {

using nlohmann::ordered_json;

// One section: a heading, then the same 149-byte sentence six times, about 910 bytes in all;
// sixteen of these make up most of the template's size.
std::string paragraph(int n) {
  std::string p = "## Section " + std::to_string(n) + "\n";
  for (int i = 0; i < 6; ++i) {
    p += "You are a helpful assistant. Answer the user's questions precisely, cite the documents you used, "
         "and keep your reasoning between the thinking tokens. ";
  }
  return p + "\n";
}

// The sixteen captures come first, and their trimming tags keep only the paragraph text; the body
// then prints them as block_0 to block_15.
std::string build_template() {
  std::string t;
  // Named text blocks, defined first and used later, like the built-in templates.
  for (int i = 0; i < 16; ++i) {
    // For i = 3 this appends "{%- capture block_3 -%}", a newline, the "## Section 3" paragraph
    // and "{%- endcapture -%}".
    t += "{%- capture block_" + std::to_string(i) + " -%}\n" + paragraph(i) + "{%- endcapture -%}\n";
  }
  // With the context below, safety_mode is null, which differs from "NONE" and "STRICT", so
  // block_1 is printed; documents has two entries, so render_docs is true until the first
  // non-system message after index 0 receives the injected document turn; roles are lowercased
  // before the replace chain.
  t += R"(<BOS_TOKEN>
{%- assign render_docs = false -%}
{%- if documents and documents.size > 0 -%}{%- assign render_docs = true -%}{%- endif -%}
<|START_OF_TURN_TOKEN|><|SYSTEM_TOKEN|># System Preamble
{% if safety_mode != "NONE" -%}
{%- if safety_mode == "STRICT" -%}{{ block_0 }}{%- else -%}{{ block_1 }}{%- endif %}
{% endif -%}
{{ block_2 }}{{ block_3 }}{{ block_4 }}{{ block_5 }}{{ block_6 }}{{ block_7 }}
{%- if available_tools.size > 0 or render_docs %}

{{ block_8 }}{{ block_9 }}{{ block_10 }}
```json
[
{%- for tool in available_tools %}
    {"name": "{{ tool.name }}", "description": "{{ tool.description }}", "parameters": {{ tool.json_schema }}, "responses": null}{% unless forloop.last %},{% endunless %}
{%- endfor %}
]
```
{%- endif %}
{{ block_11 }}{{ block_12 }}{{ block_13 }}{{ block_14 }}{{ block_15 }}
{%- if json_mode or preamble and preamble != "" %}
# Developer Preamble
{{ preamble }}
{%- endif -%}
<|END_OF_TURN_TOKEN|>
{%- for message in messages -%}
  {%- if render_docs and message.role != "system" and forloop.index0 > 0 -%}
<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|><|START_ACTION|>[{"tool_call_id": "0", "tool_name": "direct-injected-document", "parameters": {}}]<|END_ACTION|><|END_OF_TURN_TOKEN|>
    {%- assign render_docs = false -%}
  {%- endif -%}
<|START_OF_TURN_TOKEN|>{{ message.role | downcase | replace: "user", "<|USER_TOKEN|>" | replace: "chatbot", "<|CHATBOT_TOKEN|>" | replace: "system", "<|SYSTEM_TOKEN|>" | replace: "tool", "<|SYSTEM_TOKEN|><|START_TOOL_RESULT|>" }}
  {%- if message.tool_calls.size > 0 -%}
<|START_ACTION|>[
    {%- for tc in message.tool_calls %}
    {{ tc }}{% unless forloop.last %},{% endunless %}
    {%- endfor %}
]<|END_ACTION|>
  {%- elsif message.role == "tool" -%}
[
    {%- for r in message.tool_results %}
    {
        "tool_call_id": "{{ r.tool_call_id }}",
        "results": {
      {%- for c in r.results %}
            "{{ forloop.index0 }}": {{ c }}{% unless forloop.last %},{% endunless %}
      {%- endfor %}
        },
        "is_error": null
    }{% unless forloop.last %},{% endunless %}
    {%- endfor %}
]<|END_TOOL_RESULT|>
  {%- elsif message.role == "chatbot" -%}
<|START_RESPONSE|>{{ message.content[0].data }}<|END_RESPONSE|>
  {%- else -%}
    {%- for item in message.content -%}
      {%- if item.type == "text" -%}{{ item.data }}{% unless forloop.last %}
{% endunless %}{%- else -%}{{ item.data }}{%- endif -%}
    {%- endfor -%}
  {%- endif -%}
<|END_OF_TURN_TOKEN|>
{%- endfor -%}
<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>{{ response_prefix | default: "" }})";
  return t;
}

// Twenty messages: a system message, then i = 1 to 19 cycling on i % 4, where 1 is a user question
// with two text parts, 2 a tool call, 3 a tool result and 0 an answer. Tool calls and results are
// JSON text strings, printed as they are.
ordered_json build_context() {
  ordered_json messages = ordered_json::array();
  messages.push_back({{"role", "System"}, {"content", {{{"type", "text"}, {"data", "Be concise."}}}}, {"tool_calls", ordered_json::array()}});
  for (int i = 1; i < 20; ++i) {
    ordered_json m;
    const int kind = i % 4;
    if (kind == 1) {
      m = {{"role", "User"},
           {"content", {{{"type", "text"}, {"data", "Question number " + std::to_string(i) + ": what is the weather like in Paris today, and should I bring an umbrella?"}},
                        {{"type", "text"}, {"data", "Please answer briefly."}}}},
           {"tool_calls", ordered_json::array()}};
    } else if (kind == 2) {
      m = {{"role", "Chatbot"},
           {"content", ordered_json::array()},
           {"tool_calls", {R"({"tool_call_id": "0", "tool_name": "weather", "parameters": {"city": "Paris"}})"}}};
    } else if (kind == 3) {
      m = {{"role", "Tool"},
           {"content", ordered_json::array()},
           {"tool_calls", ordered_json::array()},
           {"tool_results", {{{"tool_call_id", "0"}, {"results", {R"({"temperature": 18, "rain": 0.3})", R"({"source": "station 12"})"}}}}}};
    } else {
      m = {{"role", "Chatbot"},
           {"content", {{{"type", "text"}, {"data", "It is mild with a chance of rain; an umbrella is a good idea."}}}},
           {"tool_calls", ordered_json::array()}};
    }
    messages.push_back(m);
  }
  ordered_json tools = ordered_json::array();
  for (int i = 0; i < 3; ++i) {
    tools.push_back({{"name", "tool_" + std::to_string(i)}, {"description", "Looks things up."},
                     {"json_schema", R"({"type": "object", "properties": {"q": {"type": "string"}}})"}});
  }
  // json_mode is false and preamble is not empty, so the Developer Preamble section is printed.
  return {{"preamble", "You answer in English."}, {"messages", messages}, {"documents", {"doc one", "doc two"}},
          {"available_tools", tools}, {"safety_mode", nullptr}, {"json_mode", false}, {"response_prefix", ""}};
}

// Both are built on first use, so building them is never part of a timed iteration.
const std::string& the_template() {
  static const std::string t = build_template();
  return t;
}
const ordered_json& the_context() {
  static const ordered_json c = build_context();
  return c;
}

// tessil::liquid::render parses and renders on each call; the first error stops the benchmark, and
// output_bytes comes from the last iteration.
void BM_LiquidParseAndRender(benchmark::State& state) {
  std::size_t out_size = 0;
  for (auto _ : state) {
    auto r = tessil::liquid::render(the_template(), the_context());
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    out_size = r.value().size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["template_bytes"] = static_cast<double>(the_template().size());
  state.counters["output_bytes"] = static_cast<double>(out_size);
}
BENCHMARK(BM_LiquidParseAndRender)->Unit(benchmark::kMicrosecond);

// Parse alone: the same template with an empty context skips most rendering
// work, so the difference to the full run is mostly rendering.
void BM_LiquidParseOnlyApprox(benchmark::State& state) {
  // The whole template is still parsed, but under the false condition none of its captures, loops
  // or outputs run.
  const std::string src = "{%- if false -%}" + the_template() + "{%- endif -%}";
  const ordered_json empty = ordered_json::object();
  for (auto _ : state) {
    auto r = tessil::liquid::render(src, empty);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LiquidParseOnlyApprox)->Unit(benchmark::kMicrosecond);

// Ruby Liquid on the same template and context: one ruby process runs many
// iterations and reports its per-iteration time; ours is measured alongside
// and the speed ratio reported.
void BM_RubyLiquidReference(benchmark::State& state) {
  // Fixed file names in /tmp, overwritten on each run and not removed afterwards.
  const std::string dir = "/tmp";
  const std::string tpl_path = dir + "/tessil_liquid_bench_template.liquid";
  const std::string ctx_path = dir + "/tessil_liquid_bench_context.json";
  const std::string out_path = dir + "/tessil_liquid_bench_ruby.txt";
  std::ofstream(tpl_path, std::ios::binary) << the_template();
  std::ofstream(ctx_path, std::ios::binary) << the_context().dump();
  // The Ruby script does 20 warm-up renders, then times this many with a monotonic clock, and
  // writes microseconds per render, a newline and one more render's output.
  const int iterations = 300;
  const std::string script =
      "require 'json'; require 'liquid'; t = File.read(ARGV[0]); c = JSON.parse(File.read(ARGV[1])); "
      "n = ARGV[2].to_i; 20.times { Liquid::Template.parse(t).render!(c) }; "
      "s = Process.clock_gettime(Process::CLOCK_MONOTONIC); "
      "n.times { Liquid::Template.parse(t).render!(c) }; "
      "e = Process.clock_gettime(Process::CLOCK_MONOTONIC); "
      "File.write(ARGV[3], ((e - s) / n * 1e6).to_s + \"\\n\" + Liquid::Template.parse(t).render!(c))";
  const std::string cmd = "ruby -e \"" + std::string(script) + "\" " + tpl_path + " " + ctx_path + " " +
                          std::to_string(iterations) + " " + out_path;
  double ruby_us = 0;
  std::string ruby_output;
  // Iterations(1) makes this body run once; backslashes are added before double quotes,
  // backslashes, dollar signs and backticks so the shell passes the script to ruby unchanged
  // inside double quotes.
  for (auto _ : state) {
    std::string quoted;
    for (char c : script) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
      quoted += c;
    }
    const std::string full = "ruby -e \"" + quoted + "\" " + tpl_path + " " + ctx_path + " " +
                             std::to_string(iterations) + " " + out_path;
    // A nonzero exit (no ruby, no liquid gem or a failing script) ends the benchmark without
    // counters.
    if (std::system(full.c_str()) != 0) {
      state.SkipWithError("ruby with the liquid library is not available");
      return;
    }
    std::ifstream in(out_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // The first line is Ruby's time per render; everything after the first newline is its rendered
    // text.
    const std::size_t nl = text.find('\n');
    ruby_us = std::stod(text.substr(0, nl));
    ruby_output = text.substr(nl + 1);
  }
  (void)cmd;
  // Our time on the same input, measured here so the ratio comes from one run.
  const int ours_n = 2000;
  // Timed with the steady clock over 2000 renders, as Ruby's monotonic clock is, so the two are
  // wall times from the same run.
  const auto start = std::chrono::steady_clock::now();
  std::string ours;
  for (int i = 0; i < ours_n; ++i) {
    auto r = tessil::liquid::render(the_template(), the_context());
    ours = std::move(r.value());
  }
  const double ours_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / ours_n;
  state.counters["ruby_us_per_render"] = ruby_us;
  state.counters["ours_us_per_render"] = ours_us;
  // Ruby's time over ours: for example 3000 us against 150 us gives a speedup of 20.
  state.counters["speedup"] = ruby_us / ours_us;
  // 1 only when our last render and Ruby's final render are identical byte for byte.
  state.counters["same_output"] = ours == ruby_output ? 1 : 0;
}
// A single iteration launches ruby just once; the counters carry the figures, and the row's own
// time mostly measures the ruby process.
BENCHMARK(BM_RubyLiquidReference)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
