// Citation parser (GroundedAnswer and Reasoning text).
#pragma once

namespace tessil::parsing {

// Private state of the citation parser; starts empty.
struct CitationParserState {};

}  // namespace tessil::parsing
