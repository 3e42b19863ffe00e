// The text helpers of tessil/text.hpp for hosts, forwarded to the internal utf8 code.
#include "tessil/text.hpp"

#include "unicode/utf8.hpp"

namespace tessil {

bool is_valid_utf8(std::string_view text) noexcept { return utf8::is_valid(text); }

std::string decode_utf8_lossy(std::string_view text) { return utf8::decode_lossy(text); }

std::size_t utf8_incomplete_tail_length(std::string_view text) noexcept { return utf8::incomplete_tail_length(text); }

}  // namespace tessil
