// The dict form handed to hosts such as Python.
#include "tessil/vision.hpp"

#include <nlohmann/json.hpp>

namespace tessil {
namespace {

// ordered_json keeps insertion order, so keys come out as type, bbox, description, title, html,
// truncated; absent optionals are left out rather than written as null, and "truncated" appears
// only when true.
nlohmann::ordered_json element_to_json(const VisualElement& element) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = element.type;
  if (element.bbox) {
    out["bbox"] = {{"top_left_x", element.bbox->top_left_x},
                   {"top_left_y", element.bbox->top_left_y},
                   {"bottom_right_x", element.bbox->bottom_right_x},
                   {"bottom_right_y", element.bbox->bottom_right_y}};
  }
  if (element.description) out["description"] = *element.description;
  if (element.title) out["title"] = *element.title;
  if (element.html) out["html"] = *element.html;
  if (element.truncated) out["truncated"] = true;
  return out;
}

}  // namespace

// Each segment becomes {"type": "text", "text": ...} or {"type": "element", "element": {...}} in
// generation order, all under "segments"; an empty generation gives {"segments": []} because the
// array is created up front.
nlohmann::ordered_json vision_generation_to_json(const VisionGeneration& generation) {
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  for (const VisionSegment& segment : generation.segments) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    if (segment.is_text()) {
      item["type"] = "text";
      item["text"] = segment.text();
    } else {
      item["type"] = "element";
      item["element"] = element_to_json(segment.element());
    }
    segments.push_back(std::move(item));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["segments"] = std::move(segments);
  return out;
}

}  // namespace tessil
