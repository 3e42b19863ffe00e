// Citation parser (GroundedAnswer and Reasoning text).
//
// Grounded answers mark cited words with tags, in one of two forms:
//   legacy  "<co: 1,2>cited words</co: 1,2>"        (all results of tool call 0)
//   bracket "<co>cited words</co: 0:[1,2],1:[0]>"   (qrn3_citations)
// The parser removes the tags, keeps the cited words in the content and turns
// each tag pair into a FilterCitation whose indices count characters (Unicode
// scalar values) of the content emitted since the current segment began.
// Malformed index entries are dropped one by one; the bracket form logs a
// warning for each under kCitationsLogTarget.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "filter/result_fold.hpp"

namespace tessil::filter {

struct FilterState;

inline constexpr std::string_view kCitationsLogTarget = "orvane_tessil::parsing::citations_filter";

// Private state of the citation parser. Its only state, the offset of an open
// citation streamed ahead of its closing tag, lives in
// FilterState::citation_stream_offset because the engine reads and resets it.
struct CitationParserState {};

struct CitationTag {
  std::optional<std::size_t> start;  // first byte of the tag (or of a partial tag at the end)
  std::optional<std::size_t> close;  // the '>' ending the tag; absent while partial or unclosed
  std::vector<Source> sources;       // parsed from the index list
};

// Finds the first tag beginning with `prefix` ("<co: " or "</co: ") and parses
// its index list: the legacy form when `bracket_form` is false, else the
// bracket form.
CitationTag find_citation_tag(std::string_view text, std::string_view prefix, bool bracket_form);

// Parses the valid UTF-8 `text` (the engine's whole unconsumed buffer for the
// mode). Returns the number of bytes consumed (on a character boundary) with
// the content and citations written into `out`, or nothing to hold: then
// nothing is emitted or consumed and `out` is left untouched. Advances
// state.content_chars / content_bytes and maintains
// state.citation_stream_offset. `mode` only tells whether this is reasoning.
std::optional<std::size_t> parse_citations(FilterState& state, std::string_view text, FilterMode mode,
                                           FilterOutput& out);

}  // namespace tessil::filter
