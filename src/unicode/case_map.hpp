// Case mapping of UTF-8 text, one implementation for both template engines.
//
// Each engine must change case exactly as its reference does: the Jinja
// engine as Python's str methods, the Liquid engine as Ruby's String methods.
// Both apply the full mappings of the Unicode data (one character may become
// several: "ß" upper-cases to "SS", "İ" lower-cases to "i" and a combining
// dot), and they differ where `CaseRules` says. The data is generated from the
// references themselves (case_data.cpp, gen_case_data.py).
//
// Bytes that are not valid UTF-8 pass through unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessil::unicode {

// Whose rules. The real differences between the two:
//   - the Unicode version each reference was built with (characters added
//     later have no case under the older one), and a few titlecase mappings
//     (Ruby capitalizes a Georgian Mtavruli capital to its small letter);
//   - final sigma: Python lower-cases a capital sigma that ends a word
//     (a cased letter before it, none after it, case-ignorable characters
//     such as accents skipped) to "ς", Ruby always to "σ".
enum class CaseRules : std::uint8_t {
  python,  // Python 3 str: the Jinja engine
  ruby,    // Ruby String: the Liquid engine
};

// str.upper() / String#upcase.
void append_upper(std::string& out, std::string_view text, CaseRules rules);
std::string upper(std::string_view text, CaseRules rules);

// str.lower() / String#downcase. Under Python rules the final-sigma context
// reaches no further than `text`.
void append_lower(std::string& out, std::string_view text, CaseRules rules);
std::string lower(std::string_view text, CaseRules rules);

// str.capitalize() / String#capitalize: the first character in title case
// ("ǆ" becomes "ǅ", "ß" becomes "Ss"), the others in lower case.
std::string capitalize(std::string_view text, CaseRules rules);

// str.title(): title case for a character that follows no cased character,
// lower case for one that does. Ruby has no counterpart; under Ruby rules the
// same algorithm runs on Ruby's mappings.
std::string title(std::string_view text, CaseRules rules);

// str.islower() / str.isupper(): at least one cased character, and none in
// the other case or in title case.
bool is_lower(std::string_view text, CaseRules rules) noexcept;
bool is_upper(std::string_view text, CaseRules rules) noexcept;

// Python's str.istitle(): at least one cased character; upper and title
// case ones only after an uncased character, lower case ones only after a
// cased one.
bool is_title(std::string_view text) noexcept;

// Python's str.swapcase(): upper case characters lowered (final sigma
// included), lower case ones raised, the others kept.
std::string swapcase(std::string_view text);

// Python's str.casefold(): str.lower() of each character alone, but for the
// characters that fold further ("ß" to "ss").
std::string casefold(std::string_view text);

// ASCII letters lower-cased, every other byte as it is: the folding of
// Ruby's String#casecmp, which orders Liquid's sort_natural.
std::string ascii_lower(std::string_view text);

}  // namespace tessil::unicode
