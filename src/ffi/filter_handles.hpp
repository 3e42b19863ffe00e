// The opaque filter handles of the C interface, shared by the entry points
// of the filter family (options, streaming, message history).
#pragma once

#include "tessil/filter.hpp"

struct TessilFilterOptions {
  tessil::FilterOptions options;
};

struct TessilFilter {
  explicit TessilFilter(const tessil::FilterOptions& options) : filter(options) {}
  tessil::Filter filter;
};
