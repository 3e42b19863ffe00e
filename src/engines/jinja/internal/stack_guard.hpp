// Knows how much machine stack the current thread has left (internal).
//
// The render-depth counter bounds recursion on ordinary stacks; this guard
// also keeps a render on a thread with a small stack (some hosts start
// threads with 256 KiB or less) from overflowing it: the interpreter fails
// with "maximum recursion depth exceeded" while a safety margin remains.
#pragma once

namespace tessil::jinja {

// Lowest address the interpreter may use on this thread's stack (the
// thread's stack end plus a margin), or null when it cannot be determined.
// Computed once per thread.
const char* stack_floor() noexcept;

inline bool stack_exhausted(const char* floor) noexcept {
  return floor != nullptr && static_cast<const char*>(__builtin_frame_address(0)) < floor;
}

}  // namespace tessil::jinja
