// Incremental detection of where one JSON value ends.
//
// The tool-call parsers receive arguments in pieces and must find the first
// point at which everything received so far is exactly one complete JSON
// value (surrounded only by JSON white space). Re-parsing the whole buffer
// after every character would be quadratic; this scanner keeps its position
// in the grammar between pieces instead, so each byte is looked at once.
//
// Grammar: RFC 8259 JSON. Strings reject raw control characters, invalid
// escapes and unpaired surrogate escapes; numbers follow the JSON number
// syntax. Nesting deeper than kMaxDepth containers never completes. A
// top-level number or literal completes as soon as it is a valid value, so
// "12" completes after "1" (the shortest complete prefix).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/json_limits.hpp"

namespace tessil::filter {

class JsonEndScanner {
 public:
  static constexpr std::size_t kMaxDepth = json::kMaxJsonDepth;

  // Feeds `text` after everything fed since the last reset. Returns the
  // number of bytes of `text` after which the fed text forms one complete
  // JSON value, or nullopt when the value is not complete by the end of
  // `text` (then all of `text` has been taken in). After a completion the
  // scanner must be reset before it is fed again; until then it reports
  // nothing.
  std::optional<std::size_t> feed(std::string_view text) noexcept;

  void reset() noexcept { *this = JsonEndScanner{}; }

  // True when nothing fed so far can be the start of a JSON value any more.
  bool failed() const noexcept { return mode_ == Mode::Failed; }

 private:
  enum class Mode : std::uint8_t {
    Value,          // a value is expected
    ValueOrClose,   // right after "[": a value or "]"
    KeyOrClose,     // right after "{": a key or "}"
    Key,            // after "," in an object: a key
    Colon,          // after a key
    AfterValue,     // inside a container, after a value: "," or the close
    String,
    Escape,         // after a backslash in a string
    Hex,            // inside \uXXXX
    LowBackslash,   // a high surrogate escape needs "\" next
    LowU,           // ... then "u"
    NumMinus,
    NumZero,
    NumInt,
    NumDot,
    NumFrac,
    NumExp,
    NumExpSign,
    NumExpDigits,
    Literal,
    Done,
    Failed,
  };

  bool step(unsigned char c) noexcept;  // true when this byte completes the value
  bool start_value(unsigned char c) noexcept;
  bool value_end() noexcept;
  bool push(bool is_object) noexcept;
  bool close(bool is_object) noexcept;
  bool after_value(unsigned char c) noexcept;

  Mode mode_ = Mode::Value;
  bool string_is_key_ = false;
  bool expect_low_surrogate_ = false;
  std::uint8_t hex_digits_ = 0;
  std::uint16_t hex_value_ = 0;
  const char* literal_ = nullptr;  // "true", "false" or "null" while in Literal
  std::uint8_t literal_pos_ = 0;
  std::size_t depth_ = 0;
  // Kind of each open container, one bit per level (1 = object).
  std::array<std::uint64_t, (kMaxDepth + 63) / 64> objects_{};
};

}  // namespace tessil::filter
