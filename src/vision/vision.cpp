// The main pass over a vision generation: one walk over its lines, finding
// line feeds with a byte search. Text between blocks and block bodies are
// contiguous stretches of the input, so they are tracked as offsets and only
// copied once they become segments.
#include "tessil/vision.hpp"

#include <cstddef>

#include "vision/vision_element.hpp"
#include "unicode/utf8.hpp"

namespace tessil {
namespace {

enum class TagLine { None, Open, Close };

// A tag line holds the tag alone, give or take surrounding white space.
TagLine classify(std::string_view line) {
  const std::string_view content = utf8::trim(line);
  if (content == "[visual_element]") return TagLine::Open;
  if (content == "[/visual_element]") return TagLine::Close;
  return TagLine::None;
}

// Text between blocks loses the blank lines around it, but keeps spaces and
// tabs: indentation of its first line is part of the page text.
void flush_text(std::string_view pending, VisionGeneration& out) {
  const std::size_t first = pending.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return;
  const std::size_t last = pending.find_last_not_of("\r\n");
  out.segments.push_back(VisionSegment::text_segment(std::string(pending.substr(first, last - first + 1))));
}

Result<VisionGeneration, VisionError> parse(std::string_view text, bool recover_open_block) {
  VisionGeneration out;
  std::size_t pending_begin = 0;  // start of the text since the last block
  bool in_block = false;
  std::size_t block_start = 0;  // offset of the open tag line
  std::size_t body_begin = 0;

  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    const TagLine tag = classify(text.substr(pos, next - pos));
    if (!in_block && tag == TagLine::Open) {
      flush_text(text.substr(pending_begin, pos - pending_begin), out);
      in_block = true;
      block_start = pos;
      body_begin = next;
    } else if (in_block && tag == TagLine::Close) {
      auto element = vision::element_from_body(text.substr(body_begin, pos - body_begin),
                                               vision::BadBbox::Fail);
      if (!element) return unexpected(std::move(element).error());
      out.segments.push_back(VisionSegment::element_segment(std::move(element).value()));
      in_block = false;
      pending_begin = next;
    }
    // Any other line stays where it is: part of the pending text or the body.
    pos = next;
  }

  if (!in_block) {
    flush_text(text.substr(pending_begin), out);
    return out;
  }
  if (!recover_open_block) return unexpected(VisionError::unclosed(block_start));
  // The open tag flushed all text before it, so the recovered element is last.
  auto element = vision::element_from_body(text.substr(body_begin), vision::BadBbox::Drop);
  if (!element) return unexpected(std::move(element).error());
  element->truncated = true;
  out.segments.push_back(VisionSegment::element_segment(std::move(element).value()));
  return out;
}

}  // namespace

std::string VisionError::message() const {
  if (kind_ == Kind::Unclosed) {
    return "unclosed [visual_element] starting at byte offset " + std::to_string(offset_);
  }
  return "invalid bbox value: " + bbox_value_;
}

Result<VisionGeneration, VisionError> parse_vision_generation(std::string_view text) {
  return parse(text, false);
}

Result<VisionGeneration, VisionError> parse_truncated_vision_generation(std::string_view text) {
  return parse(text, true);
}

}  // namespace tessil
