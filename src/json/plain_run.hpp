// The scan shared by the JSON reader and the JSON writers (and the Jinja
// engine's Python-style string repr): how far a run of string bytes goes
// that needs neither decoding nor escaping.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tessil::json {

// A byte that stands for itself inside a string literal and needs no check.
constexpr bool is_plain_string_byte(unsigned char c) noexcept {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Which bytes end a run besides the quote (`kQuote`), the backslash and the
// control characters.
enum class RunStop {
  NonAscii,       // and every byte from 0x80: the reader decodes those
  None,           // nothing else: a JSON writer keeps UTF-8 as it is
  OutsideAscii,   // 0x7F and every byte from 0x80: a writer escaping to ASCII
};

// Flags (the high bit of a byte) of the bytes of `w`, eight string bytes
// read little-endian, that end a run (see RunStop). Only the lowest flag is
// exact, which is all that callers use.
template <RunStop kStop = RunStop::NonAscii, char kQuote = '"'>
constexpr std::uint64_t run_stops(std::uint64_t w) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (kOnes * static_cast<unsigned char>(kQuote));
  const std::uint64_t backslash = w ^ (kOnes * '\\');
  // Each term flags (high bit) bytes below 0x20 or equal to zero. A byte
  // from 0x80 flags itself through `w`; where such bytes are kept, the low
  // terms are masked with ~w so that they cannot flag one either.
  std::uint64_t special = ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                          ((backslash - kOnes) & ~backslash);
  if constexpr (kStop == RunStop::None) {
    special &= ~w;
  } else {
    special |= w;
    if constexpr (kStop == RunStop::OutsideAscii) {
      const std::uint64_t del = w ^ (kOnes * 0x7F);
      special |= (del - kOnes) & ~del;
    }
  }
  return special & kHighs;
}

// Position of the first byte in [p, end) that ends a run of string bytes
// (see RunStop). Eight bytes at a time where the input allows.
template <RunStop kStop = RunStop::NonAscii, char kQuote = '"'>
inline const unsigned char* run_end(const unsigned char* p, const unsigned char* end) noexcept {
  auto ends_run = [](unsigned char c) {
    if (c < 0x20 || c == static_cast<unsigned char>(kQuote) || c == '\\') return true;
    if constexpr (kStop == RunStop::NonAscii) return c >= 0x80;
    else if constexpr (kStop == RunStop::OutsideAscii) return c >= 0x7F;
    else return false;
  };
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t flags = run_stops<kStop, kQuote>(w);
      if (flags != 0) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
  }
  while (p < end && !ends_run(*p)) ++p;
  return p;
}

// The reader's run: bytes that need no decoding.
inline const unsigned char* plain_run_end(const unsigned char* p, const unsigned char* end) noexcept {
  return run_end<RunStop::NonAscii>(p, end);
}

}  // namespace tessil::json
