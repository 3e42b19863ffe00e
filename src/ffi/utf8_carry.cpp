#include "ffi/utf8_carry.hpp"

#include "unicode/utf8.hpp"

namespace tessil::ffi {
namespace {

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range allowed for the byte after `lead`; it excludes overlong forms,
// surrogates and values above U+10FFFF, so a prefix that can never become a
// character is not held back.
bool second_byte_fits(unsigned char lead, unsigned char next) noexcept {
  switch (lead) {
    case 0xE0: return next >= 0xA0 && next <= 0xBF;
    case 0xED: return next >= 0x80 && next <= 0x9F;
    case 0xF0: return next >= 0x90 && next <= 0xBF;
    case 0xF4: return next >= 0x80 && next <= 0x8F;
    default: return next >= 0x80 && next <= 0xBF;
  }
}

std::string decode_without_nul(std::string_view bytes) {
  std::string text = utf8::decode_lossy(bytes);
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    text.replace(at, 1, utf8::kReplacement);
    at += utf8::kReplacement.size();
  }
  return text;
}

}  // namespace

std::size_t incomplete_tail_length(std::string_view bytes) noexcept {
  // A lead byte at most three bytes from the end, followed only by
  // continuation bytes that fit it, and fewer of them than it needs.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::size_t start = bytes.size() - back;
    const auto lead = static_cast<unsigned char>(bytes[start]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t needed = sequence_length(lead);
    if (needed <= back) return 0;
    for (std::size_t i = start + 1; i < bytes.size(); ++i) {
      const auto next = static_cast<unsigned char>(bytes[i]);
      const bool fits = i == start + 1 ? second_byte_fits(lead, next) : (next & 0xC0) == 0x80;
      if (!fits) return 0;
    }
    return back;
  }
  return 0;
}

std::string Utf8Carry::take(std::string_view bytes) {
  held_.append(bytes);
  const std::size_t tail = incomplete_tail_length(held_);
  std::string text = decode_without_nul(std::string_view(held_).substr(0, held_.size() - tail));
  held_.erase(0, held_.size() - tail);
  return text;
}

std::string Utf8Carry::take_all(std::string_view text) {
  held_.append(text);
  std::string decoded = decode_without_nul(held_);
  held_.clear();
  return decoded;
}

}  // namespace tessil::ffi
