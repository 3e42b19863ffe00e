// The handlers of the filter's modes, behind one entry point.
//
// The engine hands a stretch of text (the start of its pending buffer, or the
// part in front of a special token) to process_text with the mode it belongs
// to; the handler emits FilterOutput items and says how many bytes from the
// start of the text it is done with. The engine keeps the rest for later.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "filter/result_fold.hpp"
#include "tessil/filter_types.hpp"

namespace tessil::filter {

struct FilterState;

struct Processed {
  std::size_t consumed = 0;  // bytes of `text` as it is on return
  // The handler replaced invalid UTF-8 in `text` by U+FFFD before working on
  // it, so byte offsets into the old text no longer apply.
  bool rewritten = false;
};

// `final` is true when no more text follows in this mode (a special token ends
// the segment, or the stream is flushed); handlers then release what they
// would otherwise hold back, and the engine ignores the consumed count.
Processed process_text(FilterState& state, FilterMode mode, std::string& text, bool final,
                       std::vector<FilterOutput>& out);

}  // namespace tessil::filter
