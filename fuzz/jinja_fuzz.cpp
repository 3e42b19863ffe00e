// Jinja engine: any template text with a fixed chat-like context. Errors are
// fine; crashes, hangs and unbounded memory are not.
#include <cstdint>
#include <string_view>

#include "engines/jinja/jinja.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 13) return 0;
  static const nlohmann::ordered_json context = nlohmann::ordered_json::parse(R"({
    "messages": [{"role": "user", "content": "hi"}, {"role": "assistant", "content": [{"type": "text", "text": "x"}]}],
    "tools": [{"name": "t", "parameters": {"a": 1}}], "n": 3, "f": 1.5, "s": "a,b", "flag": true, "nothing": null})");
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  auto parsed = tessil::jinja::parse(source);
  if (parsed) (void)tessil::jinja::render(**parsed, context);
  return 0;
}
