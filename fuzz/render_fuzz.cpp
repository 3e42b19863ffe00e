// Request reader and renderer: any JSON text as render options, rendered by
// the format its first byte picks. Errors are fine; crashes are not.
#include <cstdint>
#include <string_view>

#include "tessil/render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto o = tessil::read_render_qrn3_options_json(text)) (void)tessil::render_qrn3(*o);
      break;
    case 1:
      if (auto o = tessil::read_render_qrn4_options_json(text)) (void)tessil::render_qrn4(*o);
      break;
    default:
      if (auto o = tessil::read_render_qrn4_options_json(text)) (void)tessil::render_qrn5(*o);
      break;
  }
  return 0;
}
