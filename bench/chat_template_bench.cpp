// Chat templates of the corpus (tests/chat_template/corpus) from C++:
// microseconds per render of a kept ChatTemplate and of parse plus render,
// one template at a time with one context each.
//
// Usage: bench_chat_template CASES.json
// CASES.json is a list of {"id", "template", "context"} (written by
// bench/chat_template_bench.py, which runs this program, times Python Jinja2
// and the Python module on the same cases and prints the ratios). Prints one
// JSON object: id -> {"kept_us", "parse_render_us"}, or {"error"}.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tessil/chat_template.hpp"

namespace {

// Mean microseconds per call of `f`: the best of five batches of at least
// 20 ms each, so that a busy moment of the machine counts less.
template <class F>
double time_us(F&& f) {
  using clock = std::chrono::steady_clock;
  std::size_t n = 1;
  for (;;) {
    const auto t0 = clock::now();
    for (std::size_t i = 0; i < n; ++i) f();
    if (clock::now() - t0 >= std::chrono::milliseconds(20)) break;
    n *= 2;
  }
  double best = 1e300;
  for (int batch = 0; batch < 5; ++batch) {
    const auto t0 = clock::now();
    for (std::size_t i = 0; i < n; ++i) f();
    const double us = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / static_cast<double>(n);
    if (us < best) best = us;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_chat_template CASES.json\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto cases = nlohmann::ordered_json::parse(text.str());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& c : cases) {
    const std::string source = c["template"].get<std::string>();
    const nlohmann::ordered_json& context = c["context"];
    auto kept = tessil::ChatTemplate::parse(source);
    auto first = kept ? kept->render(context) : tessil::Result<std::string, tessil::ChatTemplateError>(
                                                    tessil::unexpected(kept.error()));
    if (!first) {
      out[c["id"].get<std::string>()] = {{"error", first.error().message}};
      continue;
    }
    volatile std::size_t sink = 0;
    const double kept_us = time_us([&] { sink = sink + kept->render(context)->size(); });
    const double parse_us = time_us([&] { sink = sink + tessil::render_chat_template(source, context)->size(); });
    out[c["id"].get<std::string>()] = {{"kept_us", kept_us}, {"parse_render_us", parse_us}};
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
