// The opaque filter handles of the C interface, shared by the entry points
// of the filter family (options, streaming, message history).
#pragma once

#include "ffi/utf8_carry.hpp"
#include "tessil/filter.hpp"

struct TessilFilterOptions {
  tessil::FilterOptions options;
};

struct TessilFilter {
  explicit TessilFilter(const tessil::FilterOptions& options) : filter(options) {}
  tessil::Filter filter;
  // Raw token bytes end in the middle of a character when a byte-level
  // tokenizer splits it; the start waits here for the next write.
  tessil::ffi::Utf8Carry carry;
};
