// Vision generation parser.
//
// A vision ("parse") model describes the tables and figures of a page in
// blocks between a line "[visual_element]" and a line "[/visual_element]";
// text outside the blocks is ordinary page text. These functions split one
// complete generation into ordered text and element segments.
//
//   auto parsed = tessil::parse_vision_generation(output);
//   if (!parsed) report(parsed.error().message());
//   for (const auto& segment : parsed->segments) ...
//
// Both functions are stateless and linear in the input length. The input is
// expected to be UTF-8 (the C interface checks it); other bytes never crash
// the parser but may be trimmed unpredictably.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tessil/result.hpp"

namespace tessil {

struct BoundingBox {
  std::int32_t top_left_x = 0;
  std::int32_t top_left_y = 0;
  std::int32_t bottom_right_x = 0;
  std::int32_t bottom_right_y = 0;

  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

// One "[visual_element]" block. Optional fields are absent when the block
// had no such field line; a field line with an empty value gives "".
struct VisualElement {
  std::string type;  // "" when the block had no type field
  std::optional<BoundingBox> bbox;
  std::optional<std::string> description;
  std::optional<std::string> title;
  std::optional<std::string> html;
  // Set only for a trailing block left open, recovered by
  // parse_truncated_vision_generation.
  bool truncated = false;

  friend bool operator==(const VisualElement&, const VisualElement&) = default;
};

// Either a non-empty text segment or an element segment.
class VisionSegment {
 public:
  static VisionSegment text_segment(std::string text) { return VisionSegment(std::move(text)); }
  static VisionSegment element_segment(VisualElement element) {
    return VisionSegment(std::move(element));
  }

  bool is_text() const noexcept { return value_.index() == 0; }
  bool is_element() const noexcept { return value_.index() == 1; }
  // Preconditions: is_text() / is_element() respectively.
  const std::string& text() const { return std::get<0>(value_); }
  const VisualElement& element() const { return std::get<1>(value_); }

  friend bool operator==(const VisionSegment&, const VisionSegment&) = default;

 private:
  explicit VisionSegment(std::string text) : value_(std::in_place_index<0>, std::move(text)) {}
  explicit VisionSegment(VisualElement element)
      : value_(std::in_place_index<1>, std::move(element)) {}

  std::variant<std::string, VisualElement> value_;
};

struct VisionGeneration {
  std::vector<VisionSegment> segments;  // in input order

  friend bool operator==(const VisionGeneration&, const VisionGeneration&) = default;
};

class VisionError {
 public:
  enum class Kind { Unclosed, InvalidBbox };

  // A block opened at byte `offset` (the first byte of its tag line) never closed.
  static VisionError unclosed(std::uint64_t offset) { return VisionError(Kind::Unclosed, offset, {}); }
  // A bbox field that is not four comma-separated 32-bit integers; `value` is
  // the field's trimmed text.
  static VisionError invalid_bbox(std::string value) {
    return VisionError(Kind::InvalidBbox, 0, std::move(value));
  }

  Kind kind() const noexcept { return kind_; }
  std::uint64_t offset() const noexcept { return offset_; }            // Unclosed only
  const std::string& bbox_value() const noexcept { return bbox_value_; }  // InvalidBbox only

  // The text hosts report, e.g. "unclosed [visual_element] starting at byte
  // offset 6" or "invalid bbox value: 1,2,3".
  std::string message() const;

  friend bool operator==(const VisionError&, const VisionError&) = default;

 private:
  VisionError(Kind kind, std::uint64_t offset, std::string value)
      : kind_(kind), offset_(offset), bbox_value_(std::move(value)) {}

  Kind kind_;
  std::uint64_t offset_;
  std::string bbox_value_;
};

// Strict parse: a block still open at the end of the text is an error.
Result<VisionGeneration, VisionError> parse_vision_generation(std::string_view text);

// For generations cut off by a token limit: a block still open at the end
// becomes an element with `truncated` set (a bbox there that does not parse is
// dropped). A bad bbox in a closed block still fails.
Result<VisionGeneration, VisionError> parse_truncated_vision_generation(std::string_view text);

// The host (dict) form: {"segments": [{"type": "text", "text": ...} |
// {"type": "element", "element": {"type", "bbox"?, "description"?, "title"?,
// "html"?, "truncated"?}}]}. Absent fields and a false `truncated` are left out.
nlohmann::ordered_json vision_generation_to_json(const VisionGeneration& generation);

}  // namespace tessil
