// Jinja parse speed over the chat-template corpus
// (tests/chat_template/corpus/templates/*.jinja), parsed as chat templates
// are: in the compatible environment, text to syntax tree, no render.
//
// Usage: bench_jinja_parse [--once] [name-part]
//   default  microseconds per parse of each template (the best of five
//            batches of at least 5 ms each), then their geometric mean
//   --once   parses every template once more after a first round (which
//            pays the one-time costs: stack limits, first allocations) and
//            prints nothing else: a workload for callgrind, which collects
//            the second round only when started with collection off:
//            valgrind --tool=callgrind --collect-atstart=no bench_jinja_parse --once
//   name-part  only the templates whose file name contains it (a small
//            template's fixed costs, one large template's per-token costs)
//
// A plain program rather than a Google Benchmark one: the figure wanted is
// one mean over a hundred small templates, measured the same way each time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "best_time.hpp"
#include "engines/jinja/jinja.hpp"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace {

struct Source {
  std::string name;
  std::string text;
};

std::vector<Source> corpus() {
  const std::filesystem::path dir = std::filesystem::path(TESSIL_SOURCE_DIR) / "tests/chat_template/corpus/templates";
  std::vector<Source> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".jinja") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back({entry.path().filename().string(), ss.str()});
  }
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
  return out;
}


}  // namespace

int main(int argc, char** argv) {
  const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
  const int name_arg = once ? 2 : 1;
  std::vector<Source> sources = corpus();
  if (argc > name_arg) {
    const std::string part = argv[name_arg];
    std::erase_if(sources, [&](const Source& s) { return s.name.find(part) == std::string::npos; });
  }
  if (sources.empty()) {
    std::fprintf(stderr, "no template matches\n");
    return 1;
  }
  const tessil::jinja::Environment env = tessil::jinja::Environment::compatible();
  int failures = 0;
  for (const Source& s : sources) {
    if (!tessil::jinja::parse(s.text, s.name, env)) {
      std::fprintf(stderr, "%s: does not parse\n", s.name.c_str());
      ++failures;
    }
  }
  if (once) {
    CALLGRIND_TOGGLE_COLLECT;
    for (const Source& s : sources) (void)tessil::jinja::parse(s.text, s.name, env);
    CALLGRIND_TOGGLE_COLLECT;
    return failures == 0 ? 0 : 1;
  }
  double log_sum = 0;
  for (const Source& s : sources) {
    const double us = tessil_bench::best_time_us([&] { (void)tessil::jinja::parse(s.text, s.name, env); },
                                                 std::chrono::milliseconds(5));
    std::printf("%-48s %9.2f us  (%zu bytes)\n", s.name.c_str(), us, s.text.size());
    log_sum += std::log(us);
  }
  std::printf("templates: %zu  parse geometric mean: %.3f us\n", sources.size(),
              std::exp(log_sum / static_cast<double>(sources.size())));
  return failures == 0 ? 0 : 1;
}
