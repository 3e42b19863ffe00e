// Turning the body of one "[visual_element]" block into a VisualElement.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessil/vision.hpp"

namespace tessil::vision {

// What to do with a bbox field that does not parse: a closed block reports
// it, the trailing block recovered from a cut-off generation drops it.
enum class BadBbox { Fail, Drop };

// `body` is the block's lines between its tag lines, line feeds included.
Result<VisualElement, VisionError> element_from_body(std::string_view body, BadBbox bad_bbox);

// Parses a trimmed bbox field value: four comma-separated signed 32-bit
// integers; empty pieces (as in "1,,2,3,4") are skipped.
std::optional<BoundingBox> parse_bbox(std::string_view value);

}  // namespace tessil::vision
