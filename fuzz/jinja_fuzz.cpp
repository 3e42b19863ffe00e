// Jinja engine: any template text, with a context. An input is the template,
// optionally followed by a NUL byte and a JSON object to render it with
// (seeds from real chat templates carry a real conversation); without one,
// or when it is not a JSON object, a fixed chat-like context is used. Errors are
// fine; crashes, hangs and unbounded memory are not, nor an error whose
// position as data disagrees with its text. The limits are small so that
// an input that hits one costs well under a millisecond: most of what the
// fuzzer grows loops until some limit stops it, and with the defaults each
// such input took tens of milliseconds under the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engines/jinja/jinja.hpp"

namespace {
tessil::jinja::Limits small_limits() {
  tessil::jinja::Limits l;
  l.max_memory_bytes = std::size_t{4} << 20;
  l.max_output_bytes = std::size_t{1} << 20;
  l.max_steps = 20000;
  l.max_loop_iterations = 2000;
  l.max_depth = 200;
  l.max_range_items = 1000;
  l.max_work_bytes = std::uint64_t{4} << 20;
  return l;
}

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
  if (size > 1 << 15) return 0;
  static const nlohmann::ordered_json fixed = nlohmann::ordered_json::parse(R"({
    "messages": [{"role": "system", "content": "be brief"}, {"role": "user", "content": "hi"},
                 {"role": "assistant", "content": [{"type": "text", "text": "x"}],
                  "tool_calls": [{"type": "function", "function": {"name": "t", "arguments": {"a": 1}}}]},
                 {"role": "tool", "content": "42"}],
    "tools": [{"type": "function", "function": {"name": "t", "parameters": {"a": 1}}}],
    "add_generation_prompt": true, "bos_token": "<s>", "eos_token": "</s>",
    "n": 3, "f": 1.5, "s": "a,b", "flag": true, "nothing": null})");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view source = input.substr(0, nul);
  nlohmann::ordered_json given;
  if (nul != std::string_view::npos) {
    given = nlohmann::ordered_json::parse(input.substr(nul + 1), nullptr, false);
    if (!given.is_object()) given = nlohmann::ordered_json();
  }
  const nlohmann::ordered_json& context = given.is_object() ? given : fixed;
  auto parsed = tessil::jinja::parse(source);
  if (!parsed) {
    check_position(parsed.error(), source);
    return 0;
  }
  static const tessil::jinja::Limits limits = small_limits();
  auto rendered = tessil::jinja::render(**parsed, context, limits);
  if (!rendered) check_position(rendered.error(), source);
  return 0;
}
