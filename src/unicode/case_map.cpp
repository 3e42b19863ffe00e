// Case mapping, case folding and case tests of UTF-8 text under Python's or Ruby's rules, over case_data's tables.
#include "unicode/case_map.hpp"

#include <algorithm>

#include "unicode/case_data.hpp"
#include "unicode/char_class_data.hpp"
#include "unicode/utf8.hpp"

namespace tessil::unicode {
namespace {

using case_data::Record;

enum class Map { upper, lower, title };

constexpr char32_t kCapitalSigma = 0x3A3, kSmallSigma = 0x3C3, kFinalSigma = 0x3C2;

// Two lookups: kBlockOf picks a block of 128 record numbers, and Ruby rules swap that block number
// through kRubyBlock before indexing. For example, 0x3A3 reads block entry 0x3A3 >> 7 = 7 and slot
// 0x3A3 & 127 = 35. Values at or past kCodePoints take kRecords[0] and never index past kBlockOf.
const Record& record_of(char32_t c, CaseRules rules) noexcept {
  using namespace case_data;
  if (c >= kCodePoints) return kRecords[0];
  unsigned block = kBlockOf[c >> kBlockShift];
  if (rules == CaseRules::ruby) block = kRubyBlock[block];
  return kRecords[kRecordOf[block][c & ((1u << kBlockShift) - 1)]];
}

std::uint8_t flags_of(char32_t c, CaseRules rules) noexcept { return record_of(c, rules).flags; }

// Only Map::lower takes the first branch; upper and title both raise a–z by 32 (for example 'q'
// 0x71 becomes 'Q' 0x51). Every byte outside those letters, including UTF-8 bytes of 0x80 and
// above, is returned as is.
constexpr char ascii_mapped(Map m, char b) noexcept {
  if (m == Map::lower) return (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b;
  return (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : b;
}

// Python's final-sigma context: a cased character before the sigma at
// [start, end) and none after it, skipping case-ignorable ones both ways.
bool ends_word(std::string_view text, std::size_t start, std::size_t end, CaseRules rules) noexcept {
  using namespace case_data;
  // `before` is reset after each case-ignorable character, so reaching the start of the text with
  // only ignorable characters behind the sigma counts as no cased character before it.
  std::uint8_t before = 0;
  while (start > 0) {
    before = flags_of(utf8::prev_char(text, start), rules);
    if (!(before & kCaseIgnorable)) break;
    before = 0;
  }
  if (!(before & kCased)) return false;
  // The first character after the sigma that is not case-ignorable decides the result: a cased one
  // means the word goes on. Reaching the end of the text means the sigma ends the word.
  while (end < text.size()) {
    const std::uint8_t after = flags_of(utf8::next_char(text, end), rules);
    if (!(after & kCaseIgnorable)) return !(after & kCased);
  }
  return true;
}

// Appends the mapping `m` of the character `c`, whose bytes in `text` are
// [start, end); the text around it is its context.
void append_char_mapped(std::string& out, std::string_view text, std::size_t start, std::size_t end, char32_t c,
                        Map m, CaseRules rules) {
  using namespace case_data;
  // Only Python rules look at context here; Ruby rules fall through to the table. For example, in
  // "ΟΔΟΣ" the last Σ has the cased Ο before it and nothing after it, so it lowers to ς.
  if (m == Map::lower && c == kCapitalSigma && rules == CaseRules::python) {
    utf8::append_char(out, ends_word(text, start, end, rules) ? kFinalSigma : kSmallSigma);
    return;
  }
  const Record& r = record_of(c, rules);
  std::int32_t v;
  bool special;
  switch (m) {
    case Map::upper: v = r.upper, special = r.flags & kUpperSpecial; break;
    case Map::lower: v = r.lower, special = r.flags & kLowerSpecial; break;
    default: v = r.title, special = r.flags & kTitleSpecial; break;
  }
  // A zero difference means the character maps to itself, so its own bytes are copied rather than
  // re-encoded. A difference of -32 would turn 0x61 into 0x41.
  if (special) out.append(kSpecial[v]);
  else if (v == 0) out.append(text.substr(start, end - start));  // also keeps invalid bytes
  else utf8::append_char(out, static_cast<char32_t>(static_cast<std::int32_t>(c) + v));
}

// The string whose every character text[start, end) (code point `c`) is
// replaced by what `append(out, start, end, c)` writes.
template <class Append>
std::string map_each_char(std::string_view text, Append append) {
  // The reserve is only a hint: full mappings can make the output longer than the input.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = utf8::next_char(text, i);
    append(out, start, i, c);
  }
  return out;
}

// Appends the characters of text[from, end of text) mapped by `m`.
template <Map m>
void append_mapped(std::string& out, std::string_view text, std::size_t from, CaseRules rules) {
  // `from` may lie inside `text`, and the whole of `text` is still passed on, so the final-sigma
  // check sees the characters before `from`.
  std::size_t i = from;
  while (i < text.size()) {
    // ASCII needs no table: a run of it is copied and mapped in place.
    std::size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    if (run > i) {
      const std::size_t at = out.size();
      out.resize(at + (run - i));
      char* to = out.data() + at;
      for (std::size_t k = i; k < run; ++k) *to++ = ascii_mapped(m, text[k]);
      i = run;
      // Stopping here keeps next_char from being called at the end of the text.
      if (i == text.size()) break;
    }
    const std::size_t start = i;
    const char32_t c = utf8::next_char(text, i);
    append_char_mapped(out, text, start, i, c, m, rules);
  }
}

// A character with any refused flag fails at once, and at least one wanted flag is required. Empty
// text, or text with only uncased characters, gives false: "a1" is lower, "1" is not.
template <std::uint8_t kWanted, std::uint8_t kRefused>
bool all_cased_as(std::string_view text, CaseRules rules) noexcept {
  bool cased = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t f = flags_of(utf8::next_char(text, i), rules);
    if (f & kRefused) return false;
    if (f & kWanted) cased = true;
  }
  return cased;
}

}  // namespace

// Appends to `out` without clearing it.
void append_upper(std::string& out, std::string_view text, CaseRules rules) {
  append_mapped<Map::upper>(out, text, 0, rules);
}

void append_lower(std::string& out, std::string_view text, CaseRules rules) {
  append_mapped<Map::lower>(out, text, 0, rules);
}

std::string upper(std::string_view text, CaseRules rules) {
  std::string out;
  out.reserve(text.size());
  append_upper(out, text, rules);
  return out;
}

std::string lower(std::string_view text, CaseRules rules) {
  std::string out;
  out.reserve(text.size());
  append_lower(out, text, rules);
  return out;
}

// Empty text gives an empty result. Otherwise only the first character, at bytes [0, i), takes its
// title mapping.
std::string capitalize(std::string_view text, CaseRules rules) {
  std::string out;
  out.reserve(text.size());
  if (text.empty()) return out;
  std::size_t i = 0;
  const char32_t first = utf8::next_char(text, i);
  append_char_mapped(out, text, 0, i, first, Map::title, rules);
  // The rest keeps the first character as its context (final sigma).
  append_mapped<Map::lower>(out, text, i, rules);
  return out;
}

// The choice of mapping uses the source character's flags, not those of its mapping. For example,
// "hELLO wORLD" becomes "Hello World", because the space is uncased and resets `after_cased`.
std::string title(std::string_view text, CaseRules rules) {
  std::string out;
  out.reserve(text.size());
  bool after_cased = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = utf8::next_char(text, i);
    append_char_mapped(out, text, start, i, c, after_cased ? Map::lower : Map::title, rules);
    after_cased = flags_of(c, rules) & case_data::kCased;
  }
  return out;
}

bool is_lower(std::string_view text, CaseRules rules) noexcept {
  using namespace case_data;
  return all_cased_as<kLowercase, kUppercase | kTitlecase>(text, rules);
}

bool is_upper(std::string_view text, CaseRules rules) noexcept {
  using namespace case_data;
  return all_cased_as<kUppercase, kLowercase | kTitlecase>(text, rules);
}

// Always uses Python rules. "Hello World" passes; "HEllo" fails at the E, which follows the cased
// H.
bool is_title(std::string_view text) noexcept {
  using namespace case_data;
  bool cased = false, after_cased = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t f = flags_of(utf8::next_char(text, i), CaseRules::python);
    if (f & (kUppercase | kTitlecase)) {
      if (after_cased) return false;
      after_cased = cased = true;
    } else if (f & kLowercase) {
      if (!after_cased) return false;
      after_cased = cased = true;
    } else {
      // An uncased character, such as a space or a digit, makes the next upper or title case
      // character allowed again.
      after_cased = false;
    }
  }
  return cased;
}

std::string swapcase(std::string_view text) {
  using namespace case_data;
  // Uses Python rules throughout. Lowering gets the whole text as context, so final sigma applies.
  // Characters with neither the upper nor the lower flag are copied unchanged.
  return map_each_char(text, [&](std::string& out, std::size_t start, std::size_t end, char32_t c) {
    const std::uint8_t f = flags_of(c, CaseRules::python);
    if (f & kUppercase) append_char_mapped(out, text, start, end, c, Map::lower, CaseRules::python);
    else if (f & kLowercase) append_char_mapped(out, text, start, end, c, Map::upper, CaseRules::python);
    else out.append(text.substr(start, end - start));
  });
}

std::string casefold(std::string_view text) {
  using namespace char_class_data;
  return map_each_char(text, [&](std::string& out, std::size_t start, std::size_t end, char32_t c) {
    const Fold* last = kFold + kFoldCount;
    // Binary search, valid because kFold is sorted by code point.
    const Fold* fold = std::lower_bound(kFold, last, c, [](const Fold& f, char32_t x) { return f.code_point < x; });
    if (fold != last && fold->code_point == c) {
      out.append(fold->folded);
      return;
    }
    // The character alone is its context: no final sigma.
    const std::string_view one = text.substr(start, end - start);
    append_char_mapped(out, one, 0, one.size(), c, Map::lower, CaseRules::python);
  });
}

std::string ascii_lower(std::string_view text) {
  // A byte of 0x80 or above is never an ASCII letter, so multi-byte characters and invalid bytes
  // pass through unchanged.
  std::string out(text);
  for (char& b : out) b = ascii_mapped(Map::lower, b);
  return out;
}

}  // namespace tessil::unicode
