// Resource limits that keep a hostile template from crashing or hanging the
// process. Every limit fails the render with a clear error; all of them sit
// far above what real chat templates use. Documented in jinja.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessil::jinja::limits {

// Nesting of tags and expressions in the source (bounds parser recursion).
inline constexpr int kMaxParseDepth = 200;
// Nested evaluation while rendering: statements, expressions and macro calls
// together (bounds interpreter recursion, hence stack use).
inline constexpr int kMaxRenderDepth = 1000;
// Items `range` may produce (the same bound as Jinja2's sandbox).
inline constexpr std::int64_t kMaxRangeItems = 100000;
// Size of the rendered text and of any single string value.
inline constexpr std::size_t kMaxOutputBytes = std::size_t{32} << 20;
// Statements and expressions evaluated by one render (a few seconds' worth).
// Loops and the work limit bound most templates; this one bounds the rest,
// such as a macro that calls itself twice at every level.
inline constexpr std::uint64_t kMaxRenderSteps = 100000000;
// Iterations of all `for` loops of one render together.
inline constexpr std::uint64_t kMaxLoopIterations = 1000000;
// Work of one render: bytes copied while building strings and lists, and
// the size of the values operations read (render_scope.hpp). Stops quadratic
// growth (`{% set ns.s = ns.s ~ x %}` in a long loop) and operations on huge
// values repeated in a loop.
inline constexpr std::uint64_t kMaxWorkBytes = std::uint64_t{1} << 30;

}  // namespace tessil::jinja::limits
