// Chat-template API as a server calls it: a template text it did not write
// and the context JSON of a request. An input is the template, optionally
// followed by a NUL byte and the context's JSON text; when there is none, or
// it is not JSON, a fixed chat-like context is used so that templates alone
// still explore the engine. The clock is pinned (strftime_now) so that one
// input always takes the same path. Errors are fine; crashes, hangs and
// unbounded memory are not, nor an error whose line disagrees with its text.
// The limits are small so that an input that hits one costs well under a
// millisecond.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessil/chat_template.hpp"

namespace {

tessil::JinjaLimits small_limits() {
  tessil::JinjaLimits l;
  l.max_memory_bytes = std::uint64_t{4} << 20;
  l.max_output_bytes = std::uint64_t{1} << 20;
  l.max_steps = 20000;
  l.max_loop_iterations = 2000;
  l.max_depth = 200;
  l.max_range_items = 1000;
  l.max_work_bytes = std::uint64_t{4} << 20;
  return l;
}

// A line given as data is also the end of the text (raise_exception's
// message is the template's own and carries no line).
void check_line(const tessil::ChatTemplateError& e) {
  if (e.line < 0) std::abort();
  if (e.line == 0) return;
  const std::string suffix = " (line " + std::to_string(e.line) + ")";
  if (e.message.size() < suffix.size() ||
      e.message.compare(e.message.size() - suffix.size(), suffix.size(), suffix) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 15) return 0;
  static const nlohmann::ordered_json fixed = nlohmann::ordered_json::parse(R"({
    "messages": [{"role": "system", "content": "be brief"}, {"role": "user", "content": "hi"},
                 {"role": "assistant", "content": null, "reasoning_content": "think",
                  "tool_calls": [{"id": "c1", "type": "function",
                                  "function": {"name": "t", "arguments": {"a": 1}}}]},
                 {"role": "tool", "tool_call_id": "c1", "content": "42"},
                 {"role": "user", "content": [{"type": "text", "text": "more"}, {"type": "image"}]}],
    "tools": [{"type": "function", "function": {"name": "t", "description": "d",
               "parameters": {"type": "object", "properties": {"a": {"type": "integer"}}}}}],
    "documents": [{"title": "t", "text": "x"}],
    "add_generation_prompt": true, "bos_token": "<s>", "eos_token": "</s>",
    "enable_thinking": false})");
  static const tessil::JinjaLimits limits = small_limits();
  tessil::ChatTemplateOptions options;
  options.pinned_time = 1700000000;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view source = input.substr(0, nul);
  nlohmann::ordered_json given;
  if (nul != std::string_view::npos) given = nlohmann::ordered_json::parse(input.substr(nul + 1), nullptr, false);
  // A server hands whatever JSON the request held; the API refuses what is
  // not an object.
  const nlohmann::ordered_json& context = given.is_discarded() || given.is_null() ? fixed : given;

  auto parsed = tessil::ChatTemplate::parse(source, options);
  if (!parsed) {
    check_line(parsed.error());
    return 0;
  }
  auto rendered = parsed->render(context, limits);
  if (!rendered) {
    check_line(rendered.error());
  } else if (rendered->size() > *limits.max_output_bytes) {
    std::abort();  // the output escaped its limit
  }
  return 0;
}
