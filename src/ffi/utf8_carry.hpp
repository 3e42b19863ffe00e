// Joining raw token bytes into UTF-8 text across writes.
//
// Byte-level tokenizers cut multi-byte characters between tokens. A write
// that ends with the start of a character that could still be completed
// keeps those bytes back for the next write instead of decoding them into
// U+FFFD at once; everything else decodes as before (each maximal invalid
// subpart becomes one U+FFFD). Decoding a stream piecewise this way gives the
// same text as decoding all of its bytes at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessil::ffi {

// Number of bytes at the end of `bytes` that form a proper prefix of a
// well-formed UTF-8 sequence (0 to 3): bytes that one more write may finish.
std::size_t incomplete_tail_length(std::string_view bytes) noexcept;

class Utf8Carry {
 public:
  // The text decoded from the held bytes followed by `bytes`, minus a new
  // incomplete tail, which is held for the next call. A NUL byte has no form
  // in the C strings handed back and becomes U+FFFD.
  std::string take(std::string_view bytes);
  // The held bytes followed by `text`, decoded whole; nothing stays held.
  std::string take_all(std::string_view text);
  // Whether bytes are held back.
  bool pending() const noexcept { return !held_.empty(); }

 private:
  std::string held_;
};

}  // namespace tessil::ffi
