#include "engines/jinja/internal/stack_guard.hpp"

#include <cstddef>

#if defined(__linux__) && defined(__GLIBC__)
#include <pthread.h>
#endif

namespace tessil::jinja {
namespace {

// Room left for the deepest call chain between two depth checks, for
// filters and for the error path.
constexpr std::size_t kMargin = 64 * 1024;

const char* compute_floor() noexcept {
#if defined(__linux__) && defined(__GLIBC__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!ok || low == nullptr) return nullptr;
  return static_cast<const char*>(low) + (size / 2 < kMargin ? size / 2 : kMargin);
#else
  return nullptr;
#endif
}

}  // namespace

const char* stack_floor() noexcept {
  thread_local const char* floor = compute_floor();
  return floor;
}

}  // namespace tessil::jinja
