// Chat-completions request reader: any JSON text as a request, read for the
// format the first byte picks, its prompt rendered and a short fixed answer
// turned into a completion with the request's stops and tool-call ids.
// Errors are fine; crashes are not. Jinja renders run with small limits, so
// that an input that hits one costs little.
#include <cstdint>
#include <string_view>
#include <variant>

#include "tessil/chat_completions.hpp"

namespace {

void set_small_limits(tessil::JinjaLimits& l) {
  l.max_memory_bytes = std::uint64_t{4} << 20;
  l.max_output_bytes = std::uint64_t{1} << 20;
  l.max_steps = 20000;
  l.max_loop_iterations = 2000;
  l.max_range_items = 1000;
  l.max_work_bytes = std::uint64_t{4} << 20;
}

constexpr tessil::ChatFormat kFormats[] = {tessil::ChatFormat::Qrn3, tessil::ChatFormat::Qrn4,
                                           tessil::ChatFormat::Qrn5};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto request = tessil::read_chat_request_json(text, kFormats[data[0] % 3]);
  if (!request) return 0;
  std::visit([](auto& o) { set_small_limits(o.jinja_limits); }, request->render_options);
  (void)tessil::render_chat_request(*request);
  // The answer side reads what the request set up: stops, the tool-call
  // id map, the format's filter.
  tessil::ChatCompletionSettings settings;
  settings.created = 1;
  settings.seed = 1;
  static constexpr std::string_view kAnswers[] = {
      "plain answer <co>0</co: 0:[0]>. END stop",
      "<|START_THINKING|>plan<|END_THINKING|><|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": "
      "\"get_weather\", \"parameters\": {\"city\": \"Oslo\"}}]<|END_ACTION|>",
  };
  (void)tessil::chat_completion_from_output(*request, kAnswers[(data[0] >> 2) & 1], (data[0] & 8) != 0,
                                            tessil::ChatUsage{3, 4}, settings);
  return 0;
}
