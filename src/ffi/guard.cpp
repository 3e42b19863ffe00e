/*
 * Turns the exception being handled into the C interface's error text: describe_current_failure
 * rethrows it to pick its message, and report adds the internal-error prefix.
 */
#include "ffi/guard.hpp"

#include <string_view>

#include "tessil/tessil.h"

namespace tessil::ffi {
namespace {

std::string report(std::string_view message) {
  if (message.empty()) message = "unknown error";
  // A NUL byte would cut the text once it becomes a C string, so the whole message is replaced.
  if (message.find('\0') != std::string_view::npos) message = "error message contained null bytes";
  std::string text = TESSIL_INTERNAL_ERROR_PREFIX;
  text.append(message);
  return text;
}

}  // namespace

std::string describe_current_failure() {
  try {
    throw;
  } catch (const InternalFailure& failure) {
    return report(failure.message());
  } catch (const std::exception& failure) {
    return report(failure.what());
  } catch (...) {
    return report({});
  }
}

}  // namespace tessil::ffi
