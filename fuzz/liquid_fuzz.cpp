// Liquid engine: any template text with a fixed context. Errors are fine;
// crashes, hangs and unbounded memory are not, nor an error whose position
// as data disagrees with its text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engines/liquid/liquid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 13) return 0;
  static const nlohmann::ordered_json context = nlohmann::ordered_json::parse(R"({
    "messages": [{"role": "user", "content": "hi"}, {"role": "chatbot", "content": "x"}],
    "tools": [{"name": "t"}], "n": 3, "f": 1.5, "s": "a,b", "flag": true, "nothing": null})");
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  // Low limits keep an input that reaches one cheap, so the fuzzer explores
  // instead of waiting; the limits' checks are the same at any value.
  static const tessil::liquid::Limits limits{100'000, std::uint64_t{2} << 20};
  auto rendered = tessil::liquid::render(source, context, {}, limits);
  if (!rendered) {
    const tessil::liquid::Error& e = rendered.error();
    const std::string line = "(line " + std::to_string(e.line) + "): ";
    if (e.line > 0 && e.message.find(line) == std::string::npos) std::abort();
    if (e.column < 0 || static_cast<std::size_t>(e.column) > source.size() + 1) std::abort();
  }
  return 0;
}
