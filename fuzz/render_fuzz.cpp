// Request reader and renderer: any JSON text as render options, rendered by
// the format its first byte picks. Errors are fine; crashes are not. Jinja
// renders (a caller's template_jinja) run with small limits, so that an
// input that hits one costs little.
#include <cstdint>
#include <string_view>

#include "tessil/render.hpp"

namespace {
template <class Options>
Options& with_small_limits(Options& o) {
  o.jinja_limits.max_memory_bytes = std::size_t{4} << 20;
  o.jinja_limits.max_output_bytes = std::size_t{1} << 20;
  o.jinja_limits.max_steps = 20000;
  o.jinja_limits.max_loop_iterations = 2000;
  o.jinja_limits.max_range_items = 1000;
  o.jinja_limits.max_work_bytes = std::uint64_t{4} << 20;
  return o;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto o = tessil::read_render_qrn3_options_json(text)) (void)tessil::render_qrn3(with_small_limits(*o));
      break;
    case 1:
      if (auto o = tessil::read_render_qrn4_options_json(text)) (void)tessil::render_qrn4(with_small_limits(*o));
      break;
    default:
      if (auto o = tessil::read_render_qrn4_options_json(text)) (void)tessil::render_qrn5(with_small_limits(*o));
      break;
  }
  return 0;
}
