// Python string operations used by filters and methods (internal).
//
// Case mapping is Python's, through unicode/case_map.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessil::jinja::text {

// str.isspace(): Unicode White_Space plus the separators U+001C..U+001F.
bool is_py_space(char32_t c);
// \w of Python's regular expressions: str.isalnum() of the character, or "_".
bool is_word_char(char32_t c);

// Markupsafe's escape: & < > " ' as HTML entities.
std::string escape_html(std::string_view s);
// ascii() of a value from its repr: every character outside ASCII escaped
// as \xNN, \uNNNN or \UNNNNNNNN.
std::string ascii_escape(std::string_view repr);

std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string capitalize(std::string_view s);   // str.capitalize()
std::string title_python(std::string_view s); // str.title()
std::string title_jinja(std::string_view s);  // the `title` filter
bool is_lower(std::string_view s);            // str.islower()
bool is_upper(std::string_view s);            // str.isupper()

// Searches in linear time whatever the texts (a plain find compares the
// needle again at every offset: hours for a long needle in a long text).
// find_text: first occurrence at or after `from`; rfind_text: last
// occurrence. Both return npos when there is none.
std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from = 0) noexcept;
std::size_t rfind_text(std::string_view hay, std::string_view needle);

// str.strip / lstrip / rstrip; `chars` absent: white space.
std::string_view strip(std::string_view s, const std::optional<std::string_view>& chars, bool left, bool right);

// str.split / str.rsplit; `sep` absent: runs of white space.
std::vector<std::string_view> split(std::string_view s, const std::optional<std::string_view>& sep,
                                    long long maxsplit, bool from_right);

// str.replace(old, new, count) (count < 0: all).
std::string replace(std::string_view s, std::string_view from, std::string_view to, long long count);

// str.splitlines(keepends).
std::vector<std::string_view> splitlines(std::string_view s, bool keepends = false);

// Character offset of byte offset `byte` in `s`.
std::size_t char_index(std::string_view s, std::size_t byte);
// Byte offset of character `index` (clamped to the end).
std::size_t byte_offset(std::string_view s, std::size_t index);
// Moves `offset` forward by up to `count` characters; returns how many it
// passed.
std::int64_t skip_chars(std::string_view s, std::size_t& offset, std::int64_t count);

}  // namespace tessil::jinja::text
