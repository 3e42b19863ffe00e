// html.unescape as Python writes it: a reference is '&' then '#' and
// decimal digits, '#x' and hex digits, or up to 32 characters of a name,
// each with an optional ';'. A name HTML5 does not define is replaced by
// the longest defined prefix of two characters or more, if any.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engines/jinja/pycompat/html_entities.hpp"
#include "engines/jinja/pycompat/html_entity_data.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja::html {
namespace {

// What Windows-1252 puts at 0x80..0x9F: HTML5 reads those numbers so.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021, 0x2C6,  0x2030, 0x160,
    0x2039, 0x152,  0x8D,   0x17D,  0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178,
};

// Code points a numeric reference may not produce: they are dropped.
bool dropped(std::uint32_t n) {
  return (n >= 0x1 && n <= 0x8) || n == 0xB || (n >= 0xE && n <= 0x1F) || (n >= 0x7F && n <= 0x9F) ||
         (n >= 0xFDD0 && n <= 0xFDEF) || (n & 0xFFFE) == 0xFFFE;
}

void append_numeric(std::string& out, std::uint32_t n) {
  if (n == 0) return utf8::append_char(out, 0xFFFD);
  if (n == 0xD) return out.push_back('\r');
  if (n >= 0x80 && n <= 0x9F) return utf8::append_char(out, kWindows1252[n - 0x80]);
  if ((n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF) return utf8::append_char(out, 0xFFFD);
  if (dropped(n)) return;
  utf8::append_char(out, n);
}

int digit_value(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A numeric reference's digits from `i`, saturated past the last code point.
std::uint32_t read_number(std::string_view s, std::size_t& i, int base) {
  std::uint32_t n = 0;
  for (int d; i < s.size() && (d = digit_value(s[i], base)) >= 0; ++i) n = n > 0x10FFFF ? n : n * base + d;
  return n;
}

bool ends_name(char32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';';
}

}  // namespace

std::optional<std::string_view> named_entity(std::string_view name) {
  using entity_data::Entity;
  using entity_data::kEntities;
  const Entity* const end = kEntities + entity_data::kEntityCount;
  const bool semicolon = !name.empty() && name.back() == ';';
  if (semicolon) name.remove_suffix(1);
  const Entity* it = std::lower_bound(kEntities, end, name,
                                      [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it == end || std::string_view(it->name) != name) return std::nullopt;
  if (!semicolon && !it->without_semicolon) return std::nullopt;
  return std::string_view(it->text);
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(i, amp - i));
    std::size_t p = amp + 1;
    if (p < s.size() && s[p] == '#') {
      const bool hex = p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X');
      const std::size_t digits = hex ? p + 2 : p + 1;
      const int base = hex ? 16 : 10;
      if (digits < s.size() && digit_value(s[digits], base) >= 0) {
        p = digits;
        append_numeric(out, read_number(s, p, base));
        if (p < s.size() && s[p] == ';') ++p;
        i = p;
        continue;
      }
    } else {
      // The name and its ';', with the offset of each of their characters.
      std::array<std::size_t, 33> starts;
      std::size_t chars = 0;
      while (p < s.size() && chars < 32) {
        std::size_t next = p;
        if (ends_name(utf8::next_char(s, next))) break;
        starts[chars++] = p;
        p = next;
      }
      if (chars > 0) {
        if (p < s.size() && s[p] == ';') starts[chars++] = p++;
        const std::string_view name = s.substr(amp + 1, p - amp - 1);
        std::optional<std::string_view> text = named_entity(name);
        std::size_t used = name.size();
        for (std::size_t k = chars - 1; !text && k >= 2; --k) {
          used = starts[k] - amp - 1;
          text = named_entity(name.substr(0, used));
        }
        if (text) out.append(*text).append(name.substr(used));
        else out.append("&").append(name);
        i = p;
        continue;
      }
    }
    // No reference: the '&' is text.
    out.push_back('&');
    i = amp + 1;
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace tessil::jinja::html
