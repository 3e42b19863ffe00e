// Writing JSON text into a std::string piece by piece, with the escaping of
// json_text.hpp (the quote, the backslash and control characters; UTF-8 and
// the slash kept as they are).
//
// A serializer writes many pieces of a few bytes (brackets, separators,
// keys); appending each to the string checks its capacity every time.
// JsonSink gathers them in a buffer on the stack and appends that in one
// go, and copies the plain runs of strings eight bytes at a time. The Jinja
// engine writes the Python-style text of the values it prints through it
// too (python_float, plain_str_repr).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json_text.hpp"
#include "json/plain_run.hpp"

namespace tessil::json {

class JsonSink {
 public:
  explicit JsonSink(std::string& out) noexcept : out_(out) {}
  JsonSink(const JsonSink&) = delete;
  JsonSink& operator=(const JsonSink&) = delete;

  // Appends what is buffered to the string. Nothing reaches it before: call
  // this when done (a writer that fails halfway may leave the rest unsaid).
  void flush() {
    out_.append(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
  }

  void put(char c) {
    room(1);
    *p_++ = c;
  }
  void put(std::string_view text) {
    if (text.size() > kSize / 2) {
      flush();
      out_.append(text);
      return;
    }
    if (text.empty()) return;  // an empty view may have no data at all
    room(text.size());
    std::memcpy(p_, text.data(), text.size());
    p_ += text.size();
  }
  template <class Int>
  void integer(Int n) {
    room(24);
    p_ = std::to_chars(p_, p_ + 24, n).ptr;
  }
  // As append_python_float.
  void python_float(double d) {
    room(kPythonFloatMax);
    p_ = write_python_float(p_, d);
  }
  // `text` between single quotes, which is Python's repr of a str of
  // printable ASCII without a single quote or a backslash (most keys and
  // names). Any other text writes nothing and gives false. The bytes are
  // copied while they are checked, in whole words and blocks that overlap
  // at the end: a short text costs a few loads and stores and one test.
  [[gnu::always_inline]] bool plain_str_repr(std::string_view text) {
    const std::size_t n = text.size();
    if (n > kSize / 2) return long_plain_str_repr(text);
    room(n + 2 + 16);
    const char* const s = text.data();
    char* const p = p_ + 1;
#if defined(__SSE2__)
    // Signed, a byte below 0x20 or from 0x80 is below 0x20.
    auto plain = [](__m128i v) {
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      return _mm_movemask_epi8(stop) == 0;
    };
    auto pair = [](std::uint64_t low, std::uint64_t high) {
      return _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(low)),
                                _mm_cvtsi64_si128(static_cast<long long>(high)));
    };
#else
    auto stops = [](std::uint64_t w) { return run_stops<RunStop::OutsideAscii, '\''>(w); };
#endif
    if (n >= 8) {
      // Two words at a time, read from the text only: the last pair
      // overlaps the bytes before it.
      for (std::size_t i = 0;; i += 16) {
        std::uint64_t low, high;
        const std::size_t second = std::min(i + 8, n - 8);
        const std::size_t first = std::min(i, second);
        std::memcpy(&low, s + first, sizeof low);
        std::memcpy(&high, s + second, sizeof high);
#if defined(__SSE2__)
        if (!plain(pair(low, high))) return false;
#else
        if ((stops(low) | stops(high)) != 0) return false;
#endif
        std::memcpy(p + first, &low, sizeof low);
        std::memcpy(p + second, &high, sizeof high);
        if (second + 8 == n) break;
      }
    } else {
      // Two overlapping halves, or bytes padded with spaces (plain).
      std::uint64_t w = 0x2020202020202020ull;
      if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, s, sizeof low);
        std::memcpy(&high, s + n - 4, sizeof high);
        w = low | std::uint64_t{high} << 32;
      } else {
        for (std::size_t i = 0; i < n; ++i) w = w << 8 | static_cast<unsigned char>(s[i]);
      }
#if defined(__SSE2__)
      if (!plain(pair(w, w))) return false;
#else
      if (stops(w) != 0) return false;
#endif
      if (n >= 4) {
        std::memcpy(p, &w, 4);
        const auto high = static_cast<std::uint32_t>(w >> 32);
        std::memcpy(p + n - 4, &high, 4);
      } else {
        for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
      }
    }
    p[-1] = '\'';
    p[n] = '\'';
    p_ = p + n + 1;
    return true;
  }
  // `text` as a JSON string literal, quotes included (append_json_string).
  void string(std::string_view text) {
    const auto* q = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = q + text.size();
    // The position is kept in a register: a store through a char pointer
    // could change any member, so the compiler would reload it after each.
    char* p = p_;
    auto room_for = [&](std::size_t n) {
      if (static_cast<std::size_t>(buf_ + kSize - p) < n) {
        p_ = p;
        flush();
        p = p_;
      }
    };
    // What is left (at most seven bytes) one by one, and the closing quote.
    auto close = [&] {
      while (q < end) {
        const unsigned char c = *q++;
        if (kPlain[c]) *p++ = static_cast<char>(c);
        else p = write_escape(p, c);
      }
      *p++ = '"';
      p_ = p;
    };
    // Room for a short text whatever it holds, both quotes and a word's
    // store: most texts (keys, names) end here.
    room_for(7 * kEscapeMax + 2 + 8);
    *p++ = '"';
    if (text.size() < 8) {
      if (text.size() >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, q, sizeof low);
        std::memcpy(&high, end - 4, sizeof high);
        if (run_stops<RunStop::None>(low | (std::uint64_t{high} << 32)) == 0) {
          std::memcpy(p, &low, sizeof low);
          std::memcpy(p + text.size() - 4, &high, sizeof high);
          p += text.size();
          q = end;
        }
      }
      close();
      return;
    }
#if defined(__SSE2__)
    // Sixteen bytes at a time: copied whatever they hold, then the copy
    // advances over the plain ones.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - q >= 16) {
      room_for(16 + kEscapeMax);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      // Unsigned v <= 0x1F is min(v, 0x1F) == v; bytes from 0x80 stay plain.
      const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, control), v),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (mask == 0) {
        q += 16;
        p += 16;
        continue;
      }
      const auto plain = static_cast<std::size_t>(std::countr_zero(mask));
      p += plain;
      q += plain;
      p = write_escape(p, *q++);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      while (end - q >= 8) {
        room_for(8 + kEscapeMax);
        std::uint64_t w;
        std::memcpy(&w, q, sizeof w);
        std::memcpy(p, &w, sizeof w);
        const std::uint64_t stops = run_stops<RunStop::None>(w);
        if (stops == 0) {
          q += 8;
          p += 8;
          continue;
        }
        const auto plain = static_cast<std::size_t>(std::countr_zero(stops) >> 3);
        p += plain;
        q += plain;
        p = write_escape(p, *q++);
      }
      // Fewer than eight bytes are left: read as the word ending where the
      // text ends, and copied in one go when plain. Bytes of the word
      // already written are not looked at.
      room_for(7 * kEscapeMax + 1 + 8);
      const auto left = static_cast<std::size_t>(end - q);
      if (left > 0) {
        std::uint64_t w;
        std::memcpy(&w, end - 8, sizeof w);
        w >>= 8 * (8 - left);
        if ((run_stops<RunStop::None>(w) & (~std::uint64_t{0} >> (8 * (8 - left)))) == 0) {
          std::memcpy(p, &w, sizeof w);
          p += left;
          q = end;
        }
      }
    }
    room_for(7 * kEscapeMax + 1);
    close();
  }

 private:
  static constexpr std::size_t kSize = 1024;

  bool long_plain_str_repr(std::string_view text) {
    const auto* const from = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const to = from + text.size();
    if (run_end<RunStop::OutsideAscii, '\''>(from, to) != to) return false;
    put('\'');
    put(text);
    put('\'');
    return true;
  }

  void room(std::size_t n) {
    if (static_cast<std::size_t>(buf_ + kSize - p_) < n) flush();
  }
  // The longest escape: \u00XX.
  static constexpr std::size_t kEscapeMax = 6;
  // The bytes a string literal holds as they are.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 256; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();

  static char* write_escape(char* p, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The control characters with a two-character escape, from U+0008 to
    // U+000D (U+000B has none).
    static constexpr char kShort[] = {'b', 't', 'n', 0, 'f', 'r'};
    *p++ = '\\';
    if (c == '"' || c == '\\') {
      *p++ = static_cast<char>(c);
    } else if (c >= 0x08 && c <= 0x0D && kShort[c - 0x08] != 0) {
      *p++ = kShort[c - 0x08];
    } else {
      std::memcpy(p, "u00", 3);
      p[3] = kHex[c >> 4];
      p[4] = kHex[c & 0xF];
      p += 5;
    }
    return p;
  }

  std::string& out_;
  char* p_ = buf_;
  char buf_[kSize];
};

}  // namespace tessil::json
