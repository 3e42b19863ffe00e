// C entry points of the vision parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "ffi/c_alloc.hpp"
#include "ffi/guard.hpp"
#include "tessil/tessil.h"
#include "tessil/vision.hpp"
#include "unicode/utf8.hpp"

namespace {

using tessil::ffi::c_array;
using tessil::ffi::c_new;
using tessil::ffi::c_string;

TessilVisionResult* error_result(std::string_view message) { return tessil::ffi::c_error_result<TessilVisionResult>(message); }

// An absent value becomes a null pointer, so the C side can tell a missing field from an empty
// string.
char* optional_string(const std::optional<std::string>& value) {
  return value ? c_string(*value) : nullptr;
}

void convert_element(const tessil::VisualElement& from, TessilVisionElement& to) {
  to.type = c_string(from.type);
  if (from.bbox) {
    // Four values in the order top-left x, top-left y, bottom-right x, bottom-right y; the array
    // is allocated only when the element has a box.
    to.bbox = c_array<std::int32_t>(4);
    to.bbox[0] = from.bbox->top_left_x;
    to.bbox[1] = from.bbox->top_left_y;
    to.bbox[2] = from.bbox->bottom_right_x;
    to.bbox[3] = from.bbox->bottom_right_y;
  }
  to.description = optional_string(from.description);
  to.title = optional_string(from.title);
  to.html = optional_string(from.html);
  to.truncated = from.truncated;
}

// Fills `result` in place; every array is zeroed before it is filled, so a
// failure half-way leaves a tree that tessil_vision_generation_free can free.
void convert_generation(const tessil::VisionGeneration& from, TessilVisionResult& result) {
  result.generation = c_new<TessilVisionGeneration>();
  TessilVisionGeneration& to = *result.generation;
  to.segments = c_array<TessilVisionSegment>(from.segments.size());
  // The length is set only after the array exists, so a throw from the allocation never leaves the
  // free loop walking an array that was not made.
  to.segments_len = from.segments.size();
  for (std::size_t i = 0; i < from.segments.size(); ++i) {
    const tessil::VisionSegment& segment = from.segments[i];
    TessilVisionSegment& out = to.segments[i];
    // Each segment fills either text or element; tessil_vision_generation_free frees text and
    // checks element on every segment, so the unused one must stay zeroed.
    if (segment.is_text()) {
      out.kind = TESSIL_VISION_SEGMENT_TEXT;
      out.text = c_string(segment.text());
    } else {
      out.kind = TESSIL_VISION_SEGMENT_ELEMENT;
      out.element = c_new<TessilVisionElement>();
      convert_element(segment.element(), *out.element);
    }
  }
}

template <class Parse>
TessilVisionResult* parse_for_c(const char* text, Parse parse) {
  return tessil::ffi::run_guarded(
      [&]() -> TessilVisionResult* {
        // A null pointer gives an error result instead of reaching strlen.
        if (text == nullptr) return error_result("null text pointer");
        const std::string_view input(text, std::strlen(text));
        // Byte offsets in errors and the text of segments refer to exactly
        // the caller's bytes, so nothing is repaired here.
        if (!tessil::utf8::is_valid(input)) return error_result("text is not valid UTF-8");
        const auto parsed = parse(input);
        // A parse failure goes back as an error result with the parser's message; no generation is
        // built.
        if (!parsed) return error_result(parsed.error().message());
        auto* result = c_new<TessilVisionResult>();
        // If a conversion throws part way, the partial tree is freed and the exception rethrown,
        // so run_guarded's failure handler returns an error result instead.
        try {
          convert_generation(parsed.value(), *result);
        } catch (...) {
          tessil_vision_generation_free(result);
          throw;
        }
        return result;
      },
      [](const std::string& failure) { return error_result(failure); });
}

}  // namespace

extern "C" {

TESSIL_API TessilVisionResult* tessil_parse_vision_generation(const char* text) {
  // Both entry points share parse_for_c and differ only in the parser they pass.
  return parse_for_c(text, [](std::string_view input) { return tessil::parse_vision_generation(input); });
}

TESSIL_API TessilVisionResult* tessil_parse_truncated_vision_generation(const char* text) {
  return parse_for_c(text,
                     [](std::string_view input) { return tessil::parse_truncated_vision_generation(input); });
}

// Null is accepted; otherwise the error, each segment's strings and element, the segment array,
// the generation and the result itself are freed, children before the blocks that point to them.
TESSIL_API void tessil_vision_generation_free(TessilVisionResult* result) {
  if (result == nullptr) return;
  std::free(result->error);
  // Error results carry no generation, so only the message and the result are freed.
  if (TessilVisionGeneration* generation = result->generation) {
    for (std::size_t i = 0; i < generation->segments_len; ++i) {
      TessilVisionSegment& segment = generation->segments[i];
      std::free(segment.text);
      if (TessilVisionElement* element = segment.element) {
        std::free(element->type);
        std::free(element->bbox);
        std::free(element->description);
        std::free(element->title);
        std::free(element->html);
        std::free(element);
      }
    }
    std::free(generation->segments);
    std::free(generation);
  }
  std::free(result);
}

}  // extern "C"
