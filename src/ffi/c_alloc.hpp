// Allocation of the C result trees. Everything handed to C callers comes from
// malloc/calloc so that the matching *_free functions can release it with
// free; allocation failure ends the process, as the C contract states.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ffi/guard.hpp"

namespace tessil::ffi {

inline void* checked_calloc(std::size_t count, std::size_t size) {
  void* memory = std::calloc(count, size);
  if (memory == nullptr) std::abort();
  return memory;
}

// One zero-initialised T (all pointers NULL, all lengths 0).
template <class T>
T* c_new() {
  return static_cast<T*>(checked_calloc(1, sizeof(T)));
}

// A zero-initialised array of `count` T, or NULL when `count` is 0.
template <class T>
T* c_array(std::size_t count) {
  return count == 0 ? nullptr : static_cast<T*>(checked_calloc(count, sizeof(T)));
}

// A NUL-terminated copy. Text holding a NUL byte has no C form; that is an
// internal failure, reported through the guard.
inline char* c_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throw InternalFailure("result contained null bytes");
  }
  char* copy = static_cast<char*>(checked_calloc(text.size() + 1, 1));
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  return copy;
}

// A copy of an error text, which must always reach the caller: one holding a
// NUL byte is replaced by a fixed text instead of failing.
inline char* c_error_string(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) text = "error message contained null bytes";
  return c_string(text);
}

// A result structure that holds only the error `message`.
template <class R>
R* c_error_result(std::string_view message) {
  R* result = c_new<R>();
  result->error = c_error_string(message);
  return result;
}

// Frees a result structure and its C strings `fields` (pointers to its
// members); NULL is a no-op, as every *_free function promises.
template <class R, class... Fields>
void c_free_result(R* result, Fields... fields) {
  if (result == nullptr) return;
  (std::free(result->*fields), ...);
  std::free(result);
}

}  // namespace tessil::ffi
