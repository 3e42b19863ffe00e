// Jinja engine: any template text with a fixed chat-like context. Errors are
// fine; crashes, hangs and unbounded memory are not, nor an error whose
// position as data disagrees with its text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engines/jinja/jinja.hpp"

namespace {
void check_position(const tessil::jinja::Error& e, std::string_view source) {
  const std::string suffix = " (line " + std::to_string(e.line) + ")";
  const bool in_text = e.message.size() >= suffix.size() &&
                       e.message.compare(e.message.size() - suffix.size(), suffix.size(), suffix) == 0;
  if (e.line > 0 && !in_text) std::abort();
  if (e.line == 0 && e.column != 0) std::abort();
  if (e.column < 0 || static_cast<std::size_t>(e.column) > source.size() + 1) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 13) return 0;
  static const nlohmann::ordered_json context = nlohmann::ordered_json::parse(R"({
    "messages": [{"role": "user", "content": "hi"}, {"role": "assistant", "content": [{"type": "text", "text": "x"}]}],
    "tools": [{"name": "t", "parameters": {"a": 1}}], "n": 3, "f": 1.5, "s": "a,b", "flag": true, "nothing": null})");
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  auto parsed = tessil::jinja::parse(source);
  if (!parsed) {
    check_position(parsed.error(), source);
    return 0;
  }
  auto rendered = tessil::jinja::render(**parsed, context);
  if (!rendered) check_position(rendered.error(), source);
  return 0;
}
