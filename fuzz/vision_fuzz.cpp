// Vision parser: any bytes, both variants. Checks that a successful parse
// keeps its segments well-formed: text segments non-empty, and (for valid
// UTF-8 input) every emitted string valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessil/text.hpp"
#include "tessil/vision.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_generation(const tessil::VisionGeneration& g, bool valid_input) {
  for (const auto& s : g.segments) {
    if (s.is_text()) {
      check(!s.text().empty());
      if (valid_input) check(tessil::is_valid_utf8(s.text()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = tessil::is_valid_utf8(text);
  if (auto strict = tessil::parse_vision_generation(text)) check_generation(*strict, valid);
  if (auto lenient = tessil::parse_truncated_vision_generation(text)) check_generation(*lenient, valid);
  return 0;
}
