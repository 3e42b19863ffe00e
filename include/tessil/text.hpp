// Text helpers offered to hosts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessil {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// `text` with each maximal invalid UTF-8 subpart replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view text);

// Number of bytes at the end of `text` (0 to 3) that begin a UTF-8 character
// more bytes could still complete: what a reader of a byte stream keeps back
// until the next piece arrives.
std::size_t utf8_incomplete_tail_length(std::string_view text) noexcept;

}  // namespace tessil
