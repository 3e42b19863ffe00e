// UTF-8 helpers shared by every subsystem.
//
// Text is UTF-8 throughout the library. Hosts may hand in invalid bytes; the
// filter decodes them lossily, replacing each maximal invalid subpart (the
// rule of the Unicode standard, "U+FFFD substitution of maximal subparts")
// with U+FFFD, so that the same input always decodes to the same text.
// Character counts are counts of Unicode scalar values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessil::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length in bytes of the longest prefix of `text` that is valid UTF-8.
std::size_t valid_prefix_length(std::string_view text) noexcept;

inline bool is_valid(std::string_view text) noexcept {
  return valid_prefix_length(text) == text.size();
}

// Decodes `text`, replacing every maximal invalid subpart with U+FFFD.
// Returns the input unchanged (one copy) when it is valid.
std::string decode_lossy(std::string_view text);

// Appends the lossy decoding of `text` to `out`.
void append_lossy(std::string& out, std::string_view text);

// Number of Unicode scalar values in valid UTF-8 `text` (counts lead bytes).
std::size_t count_chars(std::string_view text) noexcept;

// True when `offset` is 0, the size of `text`, or the offset of a byte that
// is not a continuation byte.
inline bool is_char_boundary(std::string_view text, std::size_t offset) noexcept {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Length of the valid sequence that starts at `offset` of `text`, or 0 when
// the bytes there start none: overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are all invalid.
std::size_t sequence_length(std::string_view text, std::size_t offset) noexcept;

// Number of bytes at the end of `text` (0 to 3) that form a proper prefix of
// a well-formed sequence: the start of a character that more bytes could
// still complete, as when a byte-level tokenizer splits one between tokens.
// A prefix that can never become a character (an overlong form, a surrogate,
// a value above U+10FFFF) is not counted: it is invalid already.
std::size_t incomplete_tail_length(std::string_view text) noexcept;

// Decodes the scalar value starting at `offset` of valid UTF-8 `text` and
// advances `offset` past it. Invalid bytes decode as U+FFFD (one byte each).
char32_t next_char(std::string_view text, std::size_t& offset) noexcept;

// Decodes the scalar value ending at `end` (exclusive) of valid UTF-8 text
// and moves `end` back to its start.
char32_t prev_char(std::string_view text, std::size_t& end) noexcept;

// Appends the UTF-8 encoding of `c` (must be a scalar value) to `out`.
void append_char(std::string& out, char32_t c);

// The Unicode White_Space property (all 25 code points, not only ASCII).
constexpr bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without leading / trailing White_Space characters (valid UTF-8).
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;
inline std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

// The largest character boundary of `text` that is <= `offset`.
std::size_t floor_char_boundary(std::string_view text, std::size_t offset) noexcept;

}  // namespace tessil::utf8
