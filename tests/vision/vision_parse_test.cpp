/*
 * Tests parse_vision_generation and parse_truncated_vision_generation. Both split text into text
 * segments and [visual_element] blocks made of "key: value" lines. A parameterised table holds
 * inputs that both parsers must turn into the same segments. Separate tests cover the Unclosed
 * error, which carries the byte offset of the block's line, and the InvalidBbox error, which
 * carries the trimmed value. Other tests show how the truncated parser recovers a trailing open
 * block.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessil/vision.hpp"

namespace tessil {
namespace {

VisionSegment T(std::string text) { return VisionSegment::text_segment(std::move(text)); }

VisionSegment E(VisualElement element) { return VisionSegment::element_segment(std::move(element)); }

// typed returns a default element with only its type set. with_bbox returns a copy of its argument
// with the box added, so the two nest as in all_fields.
VisualElement typed(std::string type) {
  VisualElement element;
  element.type = std::move(type);
  return element;
}

VisualElement with_bbox(VisualElement element, BoundingBox box) {
  element.bbox = box;
  return element;
}

// Readable failure output for segment lists.
std::string describe(const std::vector<VisionSegment>& segments) {
  return vision_generation_to_json(VisionGeneration{segments}).dump();
}

struct ParseCase {
  const char* name;
  std::string input;
  std::vector<VisionSegment> expected;
};

// Lets gtest print a parameter by its case name rather than by its raw byte contents.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class StrictParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StrictParse, GivesSegments) {
  const ParseCase& c = GetParam();
  const auto parsed = parse_vision_generation(c.input);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // Comparing the JSON dumps first prints any mismatch as readable segment lists. The direct
  // comparison after it checks the segments themselves.
  EXPECT_EQ(describe(parsed->segments), describe(c.expected));
  EXPECT_EQ(parsed->segments, c.expected);
  // With every block closed, the truncated parse must agree.
  const auto lenient = parse_truncated_vision_generation(c.input);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient->segments, c.expected);
}

VisualElement described(std::string description) {
  VisualElement element;
  element.description = std::move(description);
  return element;
}

VisualElement all_fields() {
  VisualElement element = with_bbox(typed("figure"), {1, 2, 3, 4});
  element.description = "A chart";
  element.title = "Sales: 2024";
  element.html = "<a href=\"x:y\">z</a>";
  return element;
}

// In open_tag_inside_block_is_body, the second open tag is read as body text. The first close tag
// therefore ends the block, and the last close tag, now outside any block, becomes text. A line
// with an unknown key such as "color: red" continues the previous field's value. Lines that come
// before the first known key are dropped.
const std::vector<ParseCase> kStrictCases = {
    {"element_then_text", "[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi",
     {E(with_bbox(typed("table"), {0, 0, 10, 10})), T("Hi")}},
    {"empty", "", {}},
    {"only_line_feeds", "\n\n\r\n\n", {}},
    {"plain_text_kept_whole", "a line\n  second: line\n", {T("a line\n  second: line")}},
    {"blank_lines_around_text_removed",
     "\n\nfirst\nsecond\n\n[visual_element]\ntype: x\n[/visual_element]\n\n  indented\n\n",
     {T("first\nsecond"), E(typed("x")), T("  indented")}},
    {"spaces_and_tabs_at_text_ends_kept", "\t a \t\n[visual_element]\n[/visual_element]\n b ",
     {T("\t a \t"), E(typed("")), T(" b ")}},
    {"all_fields", "[visual_element]\ntype: figure\nbbox: 1,2,3,4\ndescription: A chart\n"
                   "title: Sales: 2024\nhtml: <a href=\"x:y\">z</a>\n[/visual_element]",
     {E(all_fields())}},
    {"tags_with_surrounding_white_space",
     "  [visual_element]  \n\ttype: t\n \xE3\x80\x80[/visual_element]\xC2\xA0\n",
     {E(typed("t"))}},
    {"crlf_lines", "intro\r\n[visual_element]\r\ntype: t\r\ndescription: a\r\n  b\r\n[/visual_element]\r\nend\r\n",
     {T("intro"), E([] {
        // The CRLF ends are stripped and the continuation line keeps its two leading spaces, so
        // the value is "a\n  b".
        VisualElement e = typed("t");
        e.description = "a\n  b";
        return e;
      }()),
      T("end")}},
    {"tag_with_other_words_is_text", "[visual_element] page 1\ntype: x\n",
     {T("[visual_element] page 1\ntype: x")}},
    {"two_tags_on_a_line_is_text", "[visual_element][/visual_element]", {T("[visual_element][/visual_element]")}},
    {"close_tag_outside_block_is_text", "a\n[/visual_element]\nb", {T("a\n[/visual_element]\nb")}},
    {"open_tag_inside_block_is_body",
     "[visual_element]\n[visual_element]\ntype: a\n[/visual_element]\n[/visual_element]",
     {E(typed("a")), T("[/visual_element]")}},
    {"adjacent_blocks", "[visual_element]\ntype: a\n[/visual_element]\n[visual_element]\ntype: b\n[/visual_element]",
     {E(typed("a")), E(typed("b"))}},
    {"bbox_spaces", "[visual_element]\nbbox: 1, 2, 3, 4\n[/visual_element]", {E(with_bbox(typed(""), {1, 2, 3, 4}))}},
    {"bbox_empty_pieces", "[visual_element]\nbbox: ,1,,2,3,4,\n[/visual_element]",
     {E(with_bbox(typed(""), {1, 2, 3, 4}))}},
    {"bbox_signs", "[visual_element]\nbbox: +1,-2,3,4\n[/visual_element]", {E(with_bbox(typed(""), {1, -2, 3, 4}))}},
    {"bbox_int32_limits", "[visual_element]\nbbox: -2147483648,2147483647,-0,007\n[/visual_element]",
     {E(with_bbox(typed(""), {INT32_MIN, INT32_MAX, 0, 7}))}},
    {"unknown_key_continues_field", "[visual_element]\ntype: table\ncolor: red\n[/visual_element]",
     {E(typed("table\ncolor: red"))}},
    {"continuation_keeps_indentation", "[visual_element]\ndescription: first\n  second\n[/visual_element]",
     {E(described("first\n  second"))}},
    {"blank_continuation_lines_inside_value",
     "[visual_element]\ndescription: a\n\nb\n\n[/visual_element]", {E(described("a\n\nb"))}},
    {"last_key_wins", "[visual_element]\ntitle: one\ntitle: two\n[/visual_element]", {E([] {
       VisualElement e;
       e.title = "two";
       return e;
     }())}},
    {"no_known_key", "[visual_element]\ncolor: red\nsome words\n[/visual_element]", {E(typed(""))}},
    {"lines_before_first_field_ignored", "[visual_element]\nnoise\ntype: a\n[/visual_element]", {E(typed("a"))}},
    {"key_must_be_exact", "[visual_element]\ntype: a\nType: b\ntitle : c\n  html:x\n[/visual_element]", {E([] {
       // "Type: b" and "title : c" do not match any key exactly, so they continue the type value.
       // "  html:x" is still read as html, because leading blanks and a missing space after the
       // colon are both accepted.
       VisualElement e = typed("a\nType: b\ntitle : c");
       e.html = "x";
       return e;
     }())}},
    {"empty_value_is_present", "[visual_element]\ntype:\nhtml:   \n[/visual_element]", {E([] {
       // "type:" leaves the type empty, just as in a default element. "html:   " trims to an empty
       // string that still counts as set.
       VisualElement e;
       e.html = "";
       return e;
     }())}},
    {"values_trimmed_of_unicode_white_space", "[visual_element]\ntype:\xC2\xA0 t \xE2\x80\x83\n[/visual_element]",
     {E(typed("t"))}},
};

// Each case name becomes the name of its instantiated test, which is why the names use only
// letters and underscores.
INSTANTIATE_TEST_SUITE_P(Vision, StrictParse, ::testing::ValuesIn(kStrictCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VisionParse, UnclosedBlockFailsWithOffsetOfItsLine) {
  struct Case {
    std::string input;
    std::uint64_t offset;
  };
  // "Intro\n" is six bytes, so the tag's line starts at 6. é takes two bytes and the line feed one
  // more, so the offset is 3. In the last case the first block's lines take 17 and 18 bytes, so
  // the unclosed tag starts at 35.
  const std::vector<Case> cases = {
      {"[visual_element]\ntype: table\nbbox: 0,0,10,10", 0},
      {"Intro\n[visual_element]\ntype: x", 6},
      // Bytes, not characters; the offset is the start of the line, blanks included.
      {"\xC3\xA9\n  [visual_element]", 3},
      // The first block closes; the second does not.
      {"[visual_element]\n[/visual_element]\n[visual_element]\n", 35},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_vision_generation(c.input);
    ASSERT_FALSE(parsed.ok()) << c.input;
    EXPECT_EQ(parsed.error().kind(), VisionError::Kind::Unclosed);
    EXPECT_EQ(parsed.error().offset(), c.offset);
    EXPECT_EQ(parsed.error().message(),
              "unclosed [visual_element] starting at byte offset " + std::to_string(c.offset));
  }
}

TEST(VisionParse, InvalidBboxFailsWithTrimmedValue) {
  // Empty pieces are skipped, so a value fails only if it has some count other than four numbers,
  // has a piece that is not a plain optionally signed ASCII decimal, or has a number outside
  // int32. The empty value fails because it holds no numbers. The reported value is the bbox value
  // with its surrounding blanks trimmed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1,2,3", "1,2,3"},
      {"1.5,2,3,4", "1.5,2,3,4"},
      {"a,b,c,d", "a,b,c,d"},
      {"2147483648,0,0,0", "2147483648,0,0,0"},
      {"-2147483649,0,0,0", "-2147483649,0,0,0"},
      {"99999999999999999999999,0,0,0", "99999999999999999999999,0,0,0"},
      {"1,2,3,4,5", "1,2,3,4,5"},
      {"+-1,2,3,4", "+-1,2,3,4"},
      {"1 2,3,4,5", "1 2,3,4,5"},
      {"\xEF\xBC\x91,2,3,4", "\xEF\xBC\x91,2,3,4"},  // fullwidth digit one
      {"  1,2,3  \t", "1,2,3"},
      {"", ""},
  };
  for (const auto& [value, reported] : cases) {
    const std::string input = "[visual_element]\ntype: t\nbbox: " + value + "\n[/visual_element]\ntail";
    // Both parsers must fail here, because the block with the bad box is closed and text follows
    // it.
    for (const auto& parsed : {parse_vision_generation(input), parse_truncated_vision_generation(input)}) {
      ASSERT_FALSE(parsed.ok()) << value;
      EXPECT_EQ(parsed.error().kind(), VisionError::Kind::InvalidBbox);
      EXPECT_EQ(parsed.error().bbox_value(), reported);
      EXPECT_EQ(parsed.error().message(), "invalid bbox value: " + reported);
    }
  }
}

TEST(VisionParse, OnlyTheLastBboxLineCounts) {
  // The last bbox line replaces the earlier one, and the replaced bad value raises no error.
  const auto parsed = parse_vision_generation("[visual_element]\nbbox: bad\nbbox: 1,2,3,4\n[/visual_element]");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->segments, std::vector<VisionSegment>{E(with_bbox(typed(""), {1, 2, 3, 4}))});
}

TEST(VisionParse, FirstErrorEndsTheParse) {
  // A bad bbox in the first block wins over the unclosed block after it.
  const auto parsed = parse_vision_generation("[visual_element]\nbbox: x\n[/visual_element]\n[visual_element]\n");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().kind(), VisionError::Kind::InvalidBbox);
}

TEST(TruncatedParse, RecoversTrailingOpenBlock) {
  VisualElement recovered = with_bbox(typed("table"), {0, 0, 10, 10});
  recovered.truncated = true;
  // The open block at the end comes back with the fields read so far and with truncated set.
  const auto parsed = parse_truncated_vision_generation("[visual_element]\ntype: table\nbbox: 0,0,10,10");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->segments, std::vector<VisionSegment>{E(recovered)});
}

TEST(TruncatedParse, DropsBadBboxOfTrailingBlockOnly) {
  VisualElement recovered = typed("x");
  recovered.title = "cut";
  recovered.truncated = true;
  // The bad "1,2," sits in the trailing open block, so it is dropped and the recovered element has
  // no bbox. The blank line after Intro is trimmed from the text.
  const auto parsed = parse_truncated_vision_generation(
      "Intro\n\n[visual_element]\ntype: t\n[/visual_element]\n[visual_element]\ntype: x\nbbox: 1,2,\ntitle: cut");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(describe(parsed->segments), describe({T("Intro"), E(typed("t")), E(recovered)}));

  // This bad box is in a closed block, so the truncated parser also fails, and it reports that
  // value rather than the later one.
  const auto closed_bad = parse_truncated_vision_generation(
      "[visual_element]\nbbox: 1,2\n[/visual_element]\n[visual_element]\ntype: x\nbbox: 1,2,");
  ASSERT_FALSE(closed_bad.ok());
  EXPECT_EQ(closed_bad.error().message(), "invalid bbox value: 1,2");
}

TEST(TruncatedParse, BareOpenTagAtEnd) {
  VisualElement recovered;
  recovered.truncated = true;
  // A bare open tag at the end still gives an empty, truncated element after the text.
  const auto parsed = parse_truncated_vision_generation("text\n[visual_element]\n");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->segments, (std::vector<VisionSegment>{T("text"), E(recovered)}));
}

TEST(VisionParse, InvalidUtf8NeverCrashes) {
  // The C interface rejects such input; C++ callers may still pass it.
  const std::string inputs[] = {"\xFF\n[visual_element]\ntype: \x85\xC2\n[/visual_element]\x80",
                                "\x85[visual_element]\x85\n", "\xE2\x80", "[visual_element]\nbbox: \xC2\n"};
  for (const std::string& input : inputs) {
    (void)parse_vision_generation(input);
    (void)parse_truncated_vision_generation(input);
  }
  // The stray FF byte is kept as text rather than being replaced.
  const auto parsed = parse_vision_generation("\xFF\n[visual_element]\ntype: a\n[/visual_element]");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->segments, (std::vector<VisionSegment>{T("\xFF"), E(typed("a"))}));
}

}  // namespace
}  // namespace tessil
