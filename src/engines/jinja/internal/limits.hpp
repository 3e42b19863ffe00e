// Resource limits that keep a hostile template from crashing or hanging the
// process. Every limit fails the render with a clear error; all of them sit
// far above what real chat templates use. A render's own values are set by
// `Limits` (jinja.hpp), held by its RenderScope; the functions below read
// those of the render running on this thread, for helpers that have no
// interpreter at hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/jinja/jinja.hpp"

namespace tessil::jinja::limits {

// Nesting of tags and expressions in the source (bounds parser recursion;
// fixed: parsing happens before any render's limits are known).
inline constexpr int kMaxParseDepth = 200;

// The defaults, for code outside a render.
inline constexpr Limits kDefaults{};

// Size of the rendered text and of any single string value.
std::size_t max_output_bytes() noexcept;
// Items one `range` may produce.
std::int64_t max_range_items() noexcept;
// Iterations of all loops of one render together.
std::uint64_t max_loop_iterations() noexcept;

// Fails the render when a string of `size` bytes would be too long, or
// would not fit in what is left of its memory budget: called while a
// string is being built, before it is counted as a value.
void check_string(std::size_t size, int line);
// Fails the render when `bytes` more would not fit in its memory budget:
// called before a large list is built.
void check_memory(std::size_t bytes, int line);

}  // namespace tessil::jinja::limits
