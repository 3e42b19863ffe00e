// The failure guard every C entry point runs its body under.
//
// No exception may cross the C boundary. A guarded entry point that fails
// internally (a broken invariant, a result with no C form) returns its usual
// result structure with the error text built here instead of its value.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tessil::ffi {

// A failure whose message is kept whole (std::exception::what() would cut
// it at the first NUL byte, hiding that it has no C form).
class MessageError : public std::exception {
 public:
  explicit MessageError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// An internal failure: a broken invariant, a result with no C form.
class InternalFailure : public MessageError {
 public:
  using MessageError::MessageError;
};

// The error text for the exception being handled: the internal-error prefix
// followed by its message, "unknown error" when it carries none, or "error
// message contained null bytes". Call only from inside a catch handler.
std::string describe_current_failure();

// Runs `body` and returns its result. If it throws, returns
// `on_failure(text)` instead, `text` being describe_current_failure(); that
// builds the entry point's error result. A failure while reporting (only
// allocation can fail there) ends the process, as allocation failure does.
template <class Body, class OnFailure>
auto run_guarded(Body&& body, OnFailure&& on_failure) noexcept -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return std::forward<OnFailure>(on_failure)(describe_current_failure());
  }
}

}  // namespace tessil::ffi
