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

#include "best_time.hpp"
#include "tessil/chat_template.hpp"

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
    const double kept_us = tessil_bench::best_time_us([&] { sink = sink + kept->render(context)->size(); },
                                                     std::chrono::milliseconds(20));
    const double parse_us = tessil_bench::best_time_us(
        [&] { sink = sink + tessil::render_chat_template(source, context)->size(); }, std::chrono::milliseconds(20));
    out[c["id"].get<std::string>()] = {{"kept_us", kept_us}, {"parse_render_us", parse_us}};
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
