// Bounds of one Jinja render, shared by the Quorin renderers (render.hpp)
// and the chat-template API (chat_template.hpp), for callers rendering
// templates they did not write. docs/engines.md lists each limit, its
// default and the error that names it.
#pragma once

#include <cstdint>
#include <optional>

namespace tessil {

// An unset field keeps the engine's default. Values beyond what the engine
// can count (max_depth past INT_MAX, say) mean "no tighter than that".
struct JinjaLimits {
  std::optional<std::uint64_t> max_memory_bytes;     // default 64 MiB
  std::optional<std::uint64_t> max_output_bytes;     // default 32 MiB (output, and any one string)
  std::optional<std::uint64_t> max_steps;            // default 100,000,000
  std::optional<std::uint64_t> max_loop_iterations;  // default 1,000,000
  std::optional<std::uint64_t> max_depth;            // default 1000
  std::optional<std::uint64_t> max_range_items;      // default 100,000
  std::optional<std::uint64_t> max_work_bytes;       // default 1 GiB
};

}  // namespace tessil
