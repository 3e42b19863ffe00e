// One "[visual_element]" block body read into a VisualElement, bbox included; finding the blocks is vision.cpp's.
#include "vision/vision_element.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "unicode/utf8.hpp"

namespace tessil::vision {
namespace {

// The enumerator order indexes both kFieldNames and the fields array in element_from_body, and
// kFieldCount sizes both, so a new field goes before kFieldCount with its name at the same
// position.
enum Field : std::size_t { kType, kBbox, kDescription, kTitle, kHtml, kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"type", "bbox", "description",
                                                                   "title", "html"};

// Linear, exact and case-sensitive match: "Type" or "bbox " (a space before the colon) gives
// nullopt, so element_from_body treats such a line as a continuation of the current field.
std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return std::nullopt;
}

// Optional '+' or '-', then one or more ASCII digits, within int32 range.
std::optional<std::int32_t> parse_int32(std::string_view piece) {
  // A sign is accepted only once and only in front; the caller trims the piece, so inner or
  // surrounding spaces reach the digit loop and fail.
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  // A bare "+" or "-" (or an empty piece) has no digits and is rejected.
  if (piece.empty()) return std::nullopt;
  // The magnitude may reach 2^31 only for a negative number: "-2147483648" passes, "2147483648" is
  // refused after the loop.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;  // |INT32_MIN|
  std::int64_t magnitude = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    // The check below keeps magnitude at or under 2^31 before each step, so magnitude * 10 + 9
    // always fits in int64.
    magnitude = magnitude * 10 + (c - '0');
    // Stop before the accumulator could overflow on very long digit runs.
    if (magnitude > kLimit) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  // Negation happens in int64, so -2^31 is formed without overflow before the narrowing cast.
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Trims and copies into an owned string, because the VisualElement fields are strings.
std::string trimmed(std::string_view value) { return std::string(utf8::trim(value)); }

}  // namespace

// Splits on commas, trims each piece and skips empty ones, so "1, 2,3,4" and "1,2,3,4," both give
// four numbers, while "" gives none and fails the final count.
std::optional<BoundingBox> parse_bbox(std::string_view value) {
  std::array<std::int32_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  // The `<=` visits the piece after the last comma; once no comma is left, start becomes size + 1
  // and the loop ends.
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view piece = utf8::trim(value.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    // A fifth non-empty piece is refused before it is parsed, e.g. "1,2,3,4,5".
    if (count == numbers.size()) return std::nullopt;
    const auto number = parse_int32(piece);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
  }
  if (count != numbers.size()) return std::nullopt;
  return BoundingBox{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// Collects raw field text first, then converts it: a line with a known key starts a field, other
// lines extend the current one, and lines before the first key are dropped.
Result<VisualElement, VisionError> element_from_body(std::string_view body, BadBbox bad_bbox) {
  std::array<std::optional<std::string>, kFieldCount> fields;
  std::optional<std::size_t> current;
  std::string value;

  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t newline = body.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? body.size() : newline;
    std::string_view line = body.substr(pos, end - pos);
    // On the last line without a line feed, end is body.size(), so pos becomes size + 1 and the
    // loop stops.
    pos = end + 1;
    // A carriage return is removed only from lines ended by a line feed, so CRLF bodies read like
    // LF ones.
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }

    // A field line is "key: value" with a known key and nothing else before
    // the first colon except indentation; anything else continues the field.
    const std::string_view stripped = utf8::trim_start(line);
    const std::size_t colon = stripped.find(':');
    const auto key = colon == std::string_view::npos ? std::nullopt
                                                     : field_index(stripped.substr(0, colon));
    if (key) {
      // The previous field is stored before the new one starts; a key seen twice overwrites its
      // earlier value.
      if (current) fields[*current] = std::move(value);  // a repeated key: the last one wins
      current = key;
      // The value starts after the colon with leading white space removed: "title:   Foo" gives
      // "Foo".
      value.assign(utf8::trim_start(stripped.substr(colon + 1)));
    } else if (current) {
      // Continuation lines keep their own indentation and are joined with '\n': "html: <div>" then
      // "  <p>" gives "<div>\n  <p>".
      value.push_back('\n');
      value.append(line);
    }
  }
  // Stores the field still open when the body ends.
  if (current) fields[*current] = std::move(value);

  VisualElement element;
  if (fields[kType]) element.type = trimmed(*fields[kType]);
  if (fields[kBbox]) {
    const std::string_view bbox_text = utf8::trim(*fields[kBbox]);
    // A bbox that does not parse leaves element.bbox empty; with BadBbox::Drop the element is kept
    // without it.
    element.bbox = parse_bbox(bbox_text);
    if (!element.bbox && bad_bbox == BadBbox::Fail) {
      // The error carries the trimmed bbox text, which VisionError::message prints after "invalid
      // bbox value: ".
      return unexpected(VisionError::invalid_bbox(std::string(bbox_text)));
    }
  }
  if (fields[kDescription]) element.description = trimmed(*fields[kDescription]);
  if (fields[kTitle]) element.title = trimmed(*fields[kTitle]);
  if (fields[kHtml]) element.html = trimmed(*fields[kHtml]);
  return element;
}

}  // namespace tessil::vision
