/*
 * Tests run_guarded and the C string helpers. run_guarded returns the body's value when it returns
 * normally. When the body throws, the failure handler receives a text that starts with
 * TESSIL_INTERNAL_ERROR_PREFIX, and the handler's return value replaces the body's. c_string and
 * c_error_string return strings that the caller releases with std::free.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ffi/c_alloc.hpp"
#include "ffi/guard.hpp"
#include "tessil/tessil.h"

namespace tessil::ffi {
namespace {

// Turns a void body into a string: either the marker "no failure" or the exact text the failure
// handler received, so a test can compare failure reports as strings.
template <class Body>
std::string report_of(Body body) {
  return run_guarded(
      [&]() -> std::string {
        body();
        return "no failure";
      },
      [](const std::string& text) { return text; });
}

TEST(FailureGuard, ReturnsTheBodysValue) {
  // The body returns normally, so the handler's -1 never appears.
  EXPECT_EQ(run_guarded([] { return 7; }, [](const std::string&) { return -1; }), 7);
}

TEST(FailureGuard, ReportsEveryKindOfFailureWithThePrefix) {
  const std::string prefix = TESSIL_INTERNAL_ERROR_PREFIX;
  EXPECT_EQ(report_of([] { throw std::logic_error("broken invariant"); }), prefix + "broken invariant");
  EXPECT_EQ(report_of([] { throw InternalFailure("result contained null bytes"); }),
            prefix + "result contained null bytes");
  // A thrown non-exception value and an exception with an empty message both map to the same fixed
  // text.
  EXPECT_EQ(report_of([] { throw 42; }), prefix + "unknown error");
  EXPECT_EQ(report_of([] { throw std::runtime_error(""); }), prefix + "unknown error");
  // This three-character message has a NUL in the middle and cannot pass as a C string, so a fixed
  // text replaces it.
  EXPECT_EQ(report_of([] { throw InternalFailure(std::string("a\0b", 3)); }),
            prefix + "error message contained null bytes");
}

// A result string holding a NUL byte has no C form: it becomes a guarded
// internal failure, while an error text falls back to a fixed message.
TEST(CStrings, NulBytesInResultsAndErrors) {
  const std::string with_nul("a\0b", 3);
  // c_string throws on the NUL before free is reached, and the guard turns the throw into the
  // report.
  EXPECT_EQ(report_of([&] { std::free(c_string(with_nul)); }),
            std::string(TESSIL_INTERNAL_ERROR_PREFIX) + "result contained null bytes");
  char* error = c_error_string(with_nul);
  EXPECT_STREQ(error, "error message contained null bytes");
  std::free(error);
  // An empty input is a valid C string, so the result is an allocated empty string rather than
  // NULL.
  char* empty = c_string("");
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

}  // namespace
}  // namespace tessil::ffi
