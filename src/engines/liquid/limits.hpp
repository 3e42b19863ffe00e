// Bounds that keep a hostile template from crashing or hanging the process.
// Ordinary prompt templates stay far below all of them; exceeding one stops
// the render with a Liquid error naming the limit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessil::liquid::limits {

// Nesting of block tags (if, for, capture, ...) in one template.
inline constexpr int kMaxNestingDepth = 100;

// Loop iterations in one render, summed over every `for`.
inline constexpr std::int64_t kMaxLoopIterations = 10'000'000;

// Bytes of rendered output, and of any single string built while rendering
// (captures, filter results).
inline constexpr std::size_t kMaxOutputBytes = std::size_t{64} << 20;

// Elements of an array built while rendering (filters, materialised ranges).
inline constexpr std::size_t kMaxCollectionSize = 1'000'000;

// Work of one render: the bytes of text and the items a filter or a
// comparison reads, every value a filter returns, every assigned copy and
// every byte of output (captures included). The size limits above bound a
// single string; this bounds how often a loop may rebuild or rescan one.
inline constexpr std::uint64_t kMaxWorkBytes = std::uint64_t{1} << 30;

// Nesting of arrays and objects in the render context.
inline constexpr int kMaxContextDepth = 256;

}  // namespace tessil::liquid::limits

namespace tessil::liquid {

// The limits a caller may lower for one render (fuzzers do, so that an input
// hitting one stays cheap); the rest are fixed.
struct Limits {
  std::int64_t max_loop_iterations = limits::kMaxLoopIterations;
  std::uint64_t max_work_bytes = limits::kMaxWorkBytes;
};

}  // namespace tessil::liquid
