// Text helpers offered to hosts.
#pragma once

#include <string>
#include <string_view>

namespace tessil {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// `text` with each maximal invalid UTF-8 subpart replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view text);

}  // namespace tessil
