/*
 * Checks the JSON form of a vision generation. Keys come out in a fixed order, and optional
 * element fields are written only when they are set.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessil/vision.hpp"

namespace tessil {
namespace {

TEST(VisionJson, KeysInOrderAndOnlyWhenSet) {
  VisualElement full;
  full.type = "figure";
  full.bbox = BoundingBox{1, -2, 3, 4};
  // An empty description that has been set is still written, as "description":"".
  full.description = "";
  full.title = "t";
  full.html = "<b>";
  full.truncated = true;
  // A default element is written with only its type, which is an empty string.
  VisualElement bare;
  const VisionGeneration generation{{VisionSegment::text_segment("Hi \"x\""),
                                     VisionSegment::element_segment(full),
                                     VisionSegment::element_segment(bare)}};
  EXPECT_EQ(vision_generation_to_json(generation).dump(),
            R"({"segments":[{"type":"text","text":"Hi \"x\""},)"
            R"({"type":"element","element":{"type":"figure","bbox":{"top_left_x":1,"top_left_y":-2,)"
            R"("bottom_right_x":3,"bottom_right_y":4},"description":"","title":"t","html":"<b>","truncated":true}},)"
            R"({"type":"element","element":{"type":""}}]})");
}

TEST(VisionJson, EmptyGeneration) {
  EXPECT_EQ(vision_generation_to_json(VisionGeneration{}).dump(), R"({"segments":[]})");
}

}  // namespace
}  // namespace tessil
