#include "unicode/utf8.hpp"

namespace tessil::utf8 {
namespace {

// Length of the valid sequence starting at text[i], or 0 when the bytes at i
// do not start a valid sequence. On failure `bad` receives the length of the
// maximal invalid subpart (at least 1), which is what one U+FFFD replaces.
std::size_t sequence_at(std::string_view text, std::size_t i, std::size_t& bad) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[i];
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= n) return 0;  // truncated: the valid prefix so far is one subpart
    const unsigned char b = s[i + k];
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    bad = k + 1;
  }
  return need;
}

}  // namespace

std::size_t sequence_length(std::string_view text, std::size_t offset) noexcept {
  std::size_t bad = 0;
  return sequence_at(text, offset, bad);
}

std::size_t incomplete_tail_length(std::string_view text) noexcept {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const std::size_t start = text.size() - back;
    const auto lead = static_cast<unsigned char>(text[start]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (lead < 0xC2 || lead > 0xF4) return 0;  // ASCII or a byte that leads nothing
    // Cut short by the end of `text` (every byte up to it fits), not by a
    // byte that does not fit and not complete already.
    std::size_t fitting = 0;
    return sequence_at(text, start, fitting) == 0 && fitting == back ? back : 0;
  }
  return 0;
}

std::size_t valid_prefix_length(std::string_view text) noexcept {
  std::size_t i = 0, bad = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_at(text, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

void append_lossy(std::string& out, std::string_view text) {
  std::size_t i = 0, bad = 0;
  while (i < text.size()) {
    const std::size_t valid = valid_prefix_length(text.substr(i));
    out.append(text.substr(i, valid));
    i += valid;
    if (i >= text.size()) break;
    sequence_at(text, i, bad);
    out.append(kReplacement);
    i += bad;
  }
}

std::string decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lossy(out, text);
  return out;
}

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

char32_t next_char(std::string_view text, std::size_t& offset) noexcept {
  std::size_t bad = 0;
  const std::size_t len = sequence_at(text, offset, bad);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  switch (len) {
    case 1: offset += 1; return s[0];
    case 2: offset += 2; return (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    case 3: offset += 3; return (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    case 4:
      offset += 4;
      return (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) |
             (s[3] & 0x3F);
    default: offset += 1; return 0xFFFD;
  }
}

char32_t prev_char(std::string_view text, std::size_t& end) noexcept {
  std::size_t start = end;
  do {
    --start;
  } while (start > 0 && end - start < 4 && !is_char_boundary(text, start));
  std::size_t probe = start;
  const char32_t c = next_char(text, probe);
  end = start;
  return c;
}

void append_char(std::string& out, char32_t c) {
  char buf[4];
  std::size_t n;
  if (c < 0x80) {
    buf[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (c >> 18));
    buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space(next_char(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end;
    if (!is_white_space(prev_char(text, start))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) noexcept {
  if (offset >= text.size()) return text.size();
  while (offset > 0 && !is_char_boundary(text, offset)) --offset;
  return offset;
}

}  // namespace tessil::utf8
