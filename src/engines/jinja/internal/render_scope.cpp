// One render's scope: its arena, the active scope of the thread and the limit failures.
#include "engines/jinja/internal/render_scope.hpp"

#include <new>

#include "engines/jinja/internal/error.hpp"

#if defined(__linux__) && defined(__GLIBC__)
#include <pthread.h>
#endif

namespace tessil::jinja {
namespace {

// The thread-local of the render scope: the render running on this thread, and
// where this thread's stack ends (asking the system costs a read of
// /proc on the main thread, far too much for every render).
struct ThreadState {
  RenderScope* scope = nullptr;
  const char* stack_floor = nullptr;
  bool floor_known = false;
};
constinit thread_local ThreadState t_state;

// Room left for the deepest call chain between two depth checks, for
// filters and for the error path.
constexpr std::size_t kStackMargin = 64 * 1024;

const char* compute_floor() noexcept {
#if defined(__linux__) && defined(__GLIBC__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!ok || low == nullptr) return nullptr;
  return static_cast<const char*>(low) + (size / 2 < kStackMargin ? size / 2 : kStackMargin);
#else
  return nullptr;
#endif
}

}  // namespace

const char* stack_floor() noexcept {
  ThreadState& state = t_state;
  if (!state.floor_known) {
    state.stack_floor = compute_floor();
    state.floor_known = true;
  }
  return state.stack_floor;
}

RenderScope::RenderScope(const Limits& limits, std::size_t arena_cap) noexcept
    : limits_(limits), arena_room_(arena_cap), stack_floor_(stack_floor()), previous_(t_state.scope) {
  t_state.scope = this;
  // Values of the enclosing render may reach this one.
  if (previous_ != nullptr) namespaces_made_ = previous_->namespaces_made_;
}

RenderScope::~RenderScope() { t_state.scope = previous_; }

RenderScope* RenderScope::active() noexcept { return t_state.scope; }

char* RenderScope::allocate_text(std::size_t n) noexcept {
  RenderScope* scope = t_state.scope;
  if (scope == nullptr || !scope->take(n)) return nullptr;
  try {
    return static_cast<char*>(scope->arena_.allocate(n, 1));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool RenderScope::hold_active(std::size_t bytes, int line) {
  RenderScope* scope = t_state.scope;
  if (scope == nullptr) return false;
  scope->hold(bytes, line);
  return true;
}

void RenderScope::release_active(std::size_t bytes) noexcept {
  if (RenderScope* scope = t_state.scope) scope->release(bytes);
}

void RenderScope::charge_active(std::uint64_t units, int line) {
  if (RenderScope* scope = t_state.scope) scope->charge(units, line);
}

void RenderScope::fail_depth(int line) {
  // The enter() that failed is not undone by a leave(): undo its count here.
  --depth_;
  if (steps_ > limits_.max_steps) fail_steps(line);
  fail("maximum recursion depth exceeded", line);
}

void RenderScope::fail_steps(int line) { fail("template exceeded its evaluation step limit", line); }

void RenderScope::fail_memory(int line) { fail("template exceeded its memory limit", line); }

void RenderScope::fail_output(const std::string& out, int line) {
  if (out.size() > limits_.max_output_bytes) fail("template output too large", line);
  fail_memory(line);
}

void RenderScope::fail_work(int line) { fail("template exceeded its work limit", line); }

void RenderScope::fail_iterations(int line) { fail("template exceeded its loop iteration limit", line); }

namespace limits {

std::size_t max_output_bytes() noexcept {
  const RenderScope* scope = t_state.scope;
  return scope != nullptr ? scope->limits().max_output_bytes : kDefaults.max_output_bytes;
}

std::int64_t max_range_items() noexcept {
  const RenderScope* scope = t_state.scope;
  return scope != nullptr ? scope->limits().max_range_items : kDefaults.max_range_items;
}

std::uint64_t max_loop_iterations() noexcept {
  const RenderScope* scope = t_state.scope;
  return scope != nullptr ? scope->limits().max_loop_iterations : kDefaults.max_loop_iterations;
}

void check_string(std::size_t size, int line) {
  const RenderScope* scope = t_state.scope;
  if (scope == nullptr) {
    if (size > kDefaults.max_output_bytes) fail("string too long", line);
    return;
  }
  if (size > scope->limits().max_output_bytes) fail("string too long", line);
  if (size > scope->string_room()) RenderScope::fail_memory(line);
}

void check_memory(std::size_t bytes, int line) {
  const RenderScope* scope = t_state.scope;
  if (scope != nullptr && bytes > scope->limits().max_memory_bytes - scope->memory()) RenderScope::fail_memory(line);
}

}  // namespace limits

}  // namespace tessil::jinja
