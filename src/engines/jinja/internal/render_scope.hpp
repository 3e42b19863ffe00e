// Everything one render owns besides its variables (internal): the arena
// its short-lived objects live in, its `Limits`, and the counters that
// enforce them (memory, work, steps, loop iterations, evaluation depth, the
// thread's stack).
//
// Memory counts the live bytes of what the render builds: strings in the
// arena (kept until the render ends), strings and list / map storage on the
// heap (given back as they die), and the text of the output buffer being written. The
// context is not counted (its size is the caller's choice), nor the fixed
// overhead of each object: every one is reached through a counted slot of
// a list, map or variable, which bounds their number.
//
// The interpreter holds its scope and passes through it directly. Helpers
// deep inside values and operations (building a string, charging the work
// of a scan, printing a container that may hold itself) have no interpreter
// at hand; they reach the scope of the render running on this thread
// through active(). It lives in a thread-local of render_scope.cpp (the
// engine keeps two more, both spare storage: docs/architecture.md), which
// also caches where this thread's stack ends. Outside a render
// active() is null: strings go to the heap and nothing is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engines/jinja/internal/arena.hpp"
#include "engines/jinja/internal/limits.hpp"

namespace tessil::jinja {

// Lowest address the engine may use on this thread's stack (the stack's end
// plus a margin for the deepest call chain between two checks, for filters
// and for the error path), or null when it cannot be determined. Computed
// once per thread. Some hosts start threads with 256 KiB of stack or less:
// the depth counters alone would let a render overflow them.
const char* stack_floor() noexcept;

inline bool stack_exhausted(const char* floor) noexcept {
  return floor != nullptr && static_cast<const char*>(__builtin_frame_address(0)) < floor;
}

class RenderScope {
 public:
  // Bytes of strings and macro objects a render may put into its arena.
  static constexpr std::size_t kArenaCap = std::size_t{1} << 20;

  // Becomes this thread's active scope until destroyed; `arena_cap` is
  // there for tests.
  explicit RenderScope(const Limits& limits = {}, std::size_t arena_cap = kArenaCap) noexcept;
  ~RenderScope();
  RenderScope(const RenderScope&) = delete;
  RenderScope& operator=(const RenderScope&) = delete;

  // The scope of the render running on this thread, or null.
  static RenderScope* active() noexcept;

  const Limits& limits() const noexcept { return limits_; }

  // --- memory --------------------------------------------------------------
  // Lists and maps converted from the context, short strings and macro
  // objects: all die with the render.
  Arena& arena() noexcept { return arena_; }
  // Counts `bytes` of strings and objects put into the arena against its
  // cap; false (and nothing counted) when they do not fit. Past the cap a
  // render allocates and frees them one at a time again, so that a template
  // making strings in a loop holds no more than the cap at the end.
  bool take(std::size_t bytes) noexcept {
    if (bytes > arena_room_ || bytes > limits_.max_memory_bytes - memory_) return false;
    arena_room_ -= bytes;
    memory_ += bytes;
    return true;
  }
  // Counts `bytes` of heap memory the render now holds; fails the render
  // past Limits::max_memory_bytes (nothing counted then).
  void hold(std::size_t bytes, int line) {
    if (bytes > limits_.max_memory_bytes - memory_) [[unlikely]] fail_memory(line);
    memory_ += bytes;
  }
  void release(std::size_t bytes) noexcept { memory_ -= bytes < memory_ ? bytes : memory_; }
  // The same on the active scope; hold_active() is false (and counts
  // nothing) when no render runs on this thread, so that what a value
  // holds is given back only to the render that counted it.
  static bool hold_active(std::size_t bytes, int line);
  static void release_active(std::size_t bytes) noexcept;
  std::size_t memory() const noexcept { return memory_; }
  // Bytes a new string may still have: the smaller of the size limit and
  // the memory left.
  std::size_t string_room() const noexcept {
    const std::size_t left = limits_.max_memory_bytes - memory_;
    return left < limits_.max_output_bytes ? left : limits_.max_output_bytes;
  }
  // After text was written to `out` (the output or a buffer of it). Its
  // size is counted, not its capacity: growth by doubling would otherwise
  // make the memory limit fire before the output limit, by chance.
  void check_output(const std::string& out, int line) {
    if (out.size() > limits_.max_output_bytes || out.size() > limits_.max_memory_bytes - memory_)
        [[unlikely]]
      fail_output(out, line);
  }
  // Storage for `n` bytes of text from the active scope's arena, or null
  // (no render running, or its cap reached).
  static char* allocate_text(std::size_t n) noexcept;

  // --- limits --------------------------------------------------------------
  // Work: bytes copied into new values and the size of every value an
  // operation scans (limits::kMaxWorkBytes).
  void charge(std::uint64_t units, int line) {
    work_ += units;
    if (work_ > limits_.max_work_bytes) [[unlikely]] fail_work(line);
  }
  // Charges the active scope, if a render is running on this thread.
  static void charge_active(std::uint64_t units, int line);
  void count_iterations(std::uint64_t n, int line) {
    iterations_ += n;
    if (iterations_ > limits_.max_loop_iterations) [[unlikely]] fail_iterations(line);
  }
  // One statement; false past Limits::max_steps.
  bool step() noexcept { return ++steps_ <= limits_.max_steps; }
  // One level of nested evaluation (a statement, an expression, a call);
  // false when the depth, the steps or the stack are exhausted. A failed
  // enter() is undone by fail_depth(), a successful one by leave().
  bool enter() noexcept {
    return !(++depth_ > limits_.max_depth || ++steps_ > limits_.max_steps ||
             stack_exhausted(stack_floor_));
  }
  void leave() noexcept { --depth_; }
  // enter() and leave() at once, for a level that runs nothing nested and
  // whose stack the enclosing level checked in the same function; false
  // when the depth or the steps are exhausted, then failed by fail_leaf().
  bool enter_leaf() noexcept { return !(depth_ + 1 > limits_.max_depth || ++steps_ > limits_.max_steps); }
  [[noreturn]] void fail_leaf(int line) {
    ++depth_;  // as the failed enter() would have left it
    fail_depth(line);
  }
  // Fails for whichever limit a failed enter() found exceeded.
  [[noreturn]] void fail_depth(int line);
  [[noreturn]] static void fail_steps(int line);
  [[noreturn]] static void fail_memory(int line);
  [[noreturn]] void fail_output(const std::string& out, int line);

  // Containers being printed (see value/operations.cpp): a namespace can come to
  // hold itself, and prints as "[...]" / "{...}" the second time it is met.
  std::vector<const void*>& printing() noexcept { return printing_; }
  // Lists and maps never change once built, so only a namespace can close
  // a cycle: until the render (or one it runs inside) makes one, printing
  // needs no tracking.
  void note_namespace() noexcept { namespaces_made_ = true; }
  bool namespaces_made() const noexcept { return namespaces_made_; }

 private:
  [[noreturn]] static void fail_work(int line);
  [[noreturn]] static void fail_iterations(int line);

  Limits limits_;
  Arena arena_{8192};
  std::size_t arena_room_;
  std::size_t memory_ = 0;  // never above limits_.max_memory_bytes
  std::uint64_t work_ = 0;
  std::uint64_t iterations_ = 0;
  std::uint64_t steps_ = 0;  // statements and guarded expressions evaluated
  int depth_ = 0;
  const char* stack_floor_;
  std::vector<const void*> printing_;
  bool namespaces_made_ = false;
  RenderScope* previous_;
};

}  // namespace tessil::jinja
