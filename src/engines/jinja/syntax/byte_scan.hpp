// Sixteen-byte scans for the Jinja lexer (internal): which bytes of a block
// are a given byte, white space, a blank or a name character, as a bit mask (bit i for byte
// i). With SSE2 (every x86-64) a block costs a few instructions; elsewhere a
// plain loop gives the same masks.
//
// The caller guarantees that all 16 bytes at `p` are readable: blocks never
// reach past the end of the text, the tail is scanned byte by byte.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessil::jinja::scan {

constexpr int kBlock = 16;

// " \t\n\r\f\v", as the lexer's other white space tests.
inline bool is_space(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == ' ' || static_cast<unsigned char>(u - '\t') < 5;  // \t \n \v \f \r
}
// White space that ends no line: not "\n", nor "\r".
inline bool is_blank(char c) { return c != '\n' && c != '\r' && is_space(c); }

#if defined(__SSE2__)

inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned to_mask(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }

inline unsigned equal(const char* p, char c) { return to_mask(_mm_cmpeq_epi8(load(p), _mm_set1_epi8(c))); }

inline unsigned equal_any(const char* p, char a, char b, char c) {
  const __m128i v = load(p);
  return to_mask(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b))),
                              _mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// Bytes in \t..\r (signed compare after moving the range to the bottom of
// the signed bytes) or equal to ' '.
inline __m128i in_range(__m128i v, char low, int count);
inline __m128i space_bytes(__m128i v) {
  return _mm_or_si128(in_range(v, '\t', 5), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
}

inline unsigned spaces(const char* p) { return to_mask(space_bytes(load(p))); }

// Whether each byte, less `low`, is below `count` (as unsigned bytes).
inline __m128i in_range(__m128i v, char low, int count) {
  const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(low)), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + count)));
}

// Letters (either case by setting the 0x20 bit), digits and '_'.
inline unsigned name_chars(const char* p) {
  const __m128i v = load(p);
  const __m128i letters = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
  return to_mask(_mm_or_si128(_mm_or_si128(letters, in_range(v, '0', 10)), _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
}

inline unsigned blanks(const char* p) {
  const __m128i v = load(p);
  const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return to_mask(_mm_andnot_si128(ends, space_bytes(v)));
}

#else

template <class Pred>
unsigned mask_of(const char* p, Pred pred) {
  unsigned m = 0;
  for (int i = 0; i < kBlock; ++i) m |= static_cast<unsigned>(pred(p[i])) << i;
  return m;
}
inline unsigned equal(const char* p, char c) { return mask_of(p, [c](char x) { return x == c; }); }
inline unsigned equal_any(const char* p, char a, char b, char c) {
  return mask_of(p, [=](char x) { return x == a || x == b || x == c; });
}
inline unsigned spaces(const char* p) { return mask_of(p, is_space); }
inline unsigned blanks(const char* p) { return mask_of(p, is_blank); }
inline unsigned name_chars(const char* p) {
  return mask_of(p, [](char x) {
    return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9') || x == '_';
  });
}

#endif

constexpr unsigned kAll = (1u << kBlock) - 1;

inline int lowest(unsigned mask) { return __builtin_ctz(mask); }
inline int highest(unsigned mask) { return 31 - __builtin_clz(mask); }

}  // namespace tessil::jinja::scan
