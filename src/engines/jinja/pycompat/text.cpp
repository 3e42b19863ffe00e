// Python's string operations on UTF-8 text: case, white space, search, split, strip.
#include "engines/jinja/pycompat/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "unicode/case_map.hpp"
#include "unicode/char_class.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja::text {

std::string escape_html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool is_py_space(char32_t c) { return utf8::is_white_space(c) || (c >= 0x1C && c <= 0x1F); }

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return unicode::is_alnum(c);
}

namespace {

// Jinja calls Python's str methods.
constexpr auto kPython = unicode::CaseRules::python;

// Where the `title` filter starts a word: after white space and "-({[<".
bool is_title_separator(char32_t c) {
  return is_py_space(c) || c == '-' || c == '(' || c == '{' || c == '[' || c == '<';
}

}  // namespace

std::string ascii_escape(std::string_view repr) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(repr.size());
  std::size_t i = 0;
  while (i < repr.size()) {
    const char32_t c = utf8::next_char(repr, i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    int digits = 8;
    if (c < 0x100) out += "\\x", digits = 2;
    else if (c < 0x10000) out += "\\u", digits = 4;
    else out += "\\U";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  }
  return out;
}

std::string upper(std::string_view s) { return unicode::upper(s, kPython); }
std::string lower(std::string_view s) { return unicode::lower(s, kPython); }
std::string capitalize(std::string_view s) { return unicode::capitalize(s, kPython); }
std::string title_python(std::string_view s) { return unicode::title(s, kPython); }
bool is_lower(std::string_view s) { return unicode::is_lower(s, kPython); }
bool is_upper(std::string_view s) { return unicode::is_upper(s, kPython); }

std::string title_jinja(std::string_view s) {
  // The filter splits the text into runs of separators and runs of other
  // characters, and writes each run as run[0].upper() + run[1:].lower():
  // the lower-casing sees only the rest of its run (final sigma).
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t rest = i;
    const bool separators = is_title_separator(utf8::next_char(s, rest));
    std::size_t end = rest;
    while (end < s.size()) {
      std::size_t next = end;
      if (is_title_separator(utf8::next_char(s, next)) != separators) break;
      end = next;
    }
    unicode::append_upper(out, s.substr(i, rest - i), kPython);
    unicode::append_lower(out, s.substr(rest, end - rest), kPython);
    i = end;
  }
  return out;
}

std::string_view strip(std::string_view s, const std::optional<std::string_view>& chars, bool left, bool right) {
  auto in_set = [&](char32_t c) {
    if (!chars) return is_py_space(c);
    std::size_t j = 0;
    while (j < chars->size())
      if (utf8::next_char(*chars, j) == c) return true;
    return false;
  };
  std::size_t begin = 0, end = s.size();
  if (left) {
    while (begin < end) {
      std::size_t next = begin;
      if (!in_set(utf8::next_char(s, next))) break;
      begin = next;
    }
  }
  if (right) {
    while (end > begin) {
      std::size_t prev = end;
      if (!in_set(utf8::prev_char(s, prev))) break;
      end = prev;
    }
  }
  return s.substr(begin, end - begin);
}

namespace {

// Needles up to this size are searched directly (the first byte by memchr,
// then a compare): at most this many compares per offset, and faster than
// memmem for the short needles templates use.
constexpr std::size_t kShortNeedle = 16;

std::string reversed(std::string_view s) { return std::string(s.rbegin(), s.rend()); }

// Offsets of the non-overlapping occurrences of `sep` in `s`, taken from the
// right as str.rsplit does, at most `limit` of them (< 0: all), rightmost
// first. A long separator is searched in the reversed texts, where the
// rightmost occurrences are the leftmost ones.
std::vector<std::size_t> occurrences_from_right(std::string_view s, std::string_view sep, long long limit) {
  std::vector<std::size_t> found;
  if (sep.size() <= kShortNeedle) {
    std::size_t end = s.size();
    while ((limit < 0 || static_cast<long long>(found.size()) < limit) && end >= sep.size()) {
      const std::size_t at = s.rfind(sep, end - sep.size());
      if (at == std::string_view::npos) break;
      found.push_back(at);
      end = at;
    }
    return found;
  }
  const std::string rs = reversed(s), rsep = reversed(sep);
  std::size_t from = 0;
  while (limit < 0 || static_cast<long long>(found.size()) < limit) {
    const std::size_t at = find_text(rs, rsep, from);
    if (at == std::string_view::npos) break;
    found.push_back(s.size() - at - sep.size());
    from = at + sep.size();
  }
  return found;
}

}  // namespace

std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from) noexcept {
  if (needle.size() <= kShortNeedle) return hay.find(needle, from);
  // Also keeps an empty text, whose data may be null, away from memmem.
  if (from > hay.size() || hay.size() - from < needle.size()) return std::string_view::npos;
  // glibc's memmem runs in linear time (two-way matching for long needles).
  const void* at = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
}

std::size_t rfind_text(std::string_view hay, std::string_view needle) {
  if (needle.size() <= kShortNeedle || needle.size() > hay.size()) return hay.rfind(needle);
  const std::vector<std::size_t> last = occurrences_from_right(hay, needle, 1);
  return last.empty() ? std::string_view::npos : last[0];
}

std::vector<std::string_view> split(std::string_view s, const std::optional<std::string_view>& sep,
                                    long long maxsplit, bool from_right) {
  std::vector<std::string_view> parts;
  if (sep) {
    long long splits = 0;
    if (!from_right) {
      std::size_t start = 0;
      while (maxsplit < 0 || splits < maxsplit) {
        const std::size_t at = find_text(s, *sep, start);
        if (at == std::string_view::npos) break;
        parts.push_back(s.substr(start, at - start));
        start = at + sep->size();
        ++splits;
      }
      parts.push_back(s.substr(start));
    } else {
      // Parts are collected right to left, then put in order.
      std::size_t end = s.size();
      for (const std::size_t at : occurrences_from_right(s, *sep, maxsplit)) {
        parts.push_back(s.substr(at + sep->size(), end - at - sep->size()));
        end = at;
      }
      parts.push_back(s.substr(0, end));
      std::reverse(parts.begin(), parts.end());
    }
    return parts;
  }
  // Runs of white space; leading and trailing white space yields no parts.
  std::vector<std::pair<std::size_t, std::size_t>> words;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (is_py_space(utf8::next_char(s, next))) {
      i = next;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size()) {
      next = i;
      if (is_py_space(utf8::next_char(s, next))) break;
      i = next;
    }
    words.emplace_back(start, i);
  }
  if (maxsplit < 0 || static_cast<std::size_t>(maxsplit) >= words.size()) {
    for (const auto& [b, e] : words) parts.push_back(s.substr(b, e - b));
    return parts;
  }
  const auto keep = static_cast<std::size_t>(maxsplit);
  if (!from_right) {
    for (std::size_t w = 0; w < keep; ++w) parts.push_back(s.substr(words[w].first, words[w].second - words[w].first));
    parts.push_back(s.substr(words[keep].first));
  } else {
    const std::size_t first_kept = words.size() - keep;
    parts.push_back(s.substr(0, words[first_kept - 1].second));
    for (std::size_t w = first_kept; w < words.size(); ++w)
      parts.push_back(s.substr(words[w].first, words[w].second - words[w].first));
  }
  return parts;
}

std::string replace(std::string_view s, std::string_view from, std::string_view to, long long count) {
  std::string out;
  if (from.empty()) {
    // Python inserts `to` before every character and at the end.
    std::size_t i = 0;
    long long done = 0;
    while (true) {
      if (count >= 0 && done >= count) {
        out.append(s.substr(i));
        break;
      }
      out.append(to);
      ++done;
      if (i >= s.size()) break;
      const std::size_t start = i;
      utf8::next_char(s, i);
      out.append(s.substr(start, i - start));
    }
    return out;
  }
  std::size_t start = 0;
  long long done = 0;
  while (count < 0 || done < count) {
    const std::size_t at = find_text(s, from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
    ++done;
  }
  out.append(s.substr(start));
  return out;
}

std::vector<std::string_view> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string_view> lines;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = utf8::next_char(s, i);
    const bool brk = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
                     c == 0x2028 || c == 0x2029;
    if (!brk) continue;
    if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
    lines.push_back(s.substr(start, (keepends ? i : at) - start));
    start = i;
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

std::size_t char_index(std::string_view s, std::size_t byte) { return utf8::count_chars(s.substr(0, byte)); }

std::int64_t skip_chars(std::string_view s, std::size_t& offset, std::int64_t count) {
  std::int64_t k = 0;
  while (k < count && offset < s.size()) {
    // Runs of ASCII go eight bytes at a time.
    if (count - k >= 8 && s.size() - offset >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + offset, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        offset += 8;
        k += 8;
        continue;
      }
    }
    utf8::next_char(s, offset);
    ++k;
  }
  return k;
}

std::size_t byte_offset(std::string_view s, std::size_t index) {
  std::size_t offset = 0;
  skip_chars(s, offset, static_cast<std::int64_t>(std::min<std::size_t>(index, INT64_MAX)));
  return offset;
}

}  // namespace tessil::jinja::text
