// Text helpers of the vorl-tagged tool-call parsers: attribute lookup, the
// five predefined XML entities, JSON string escaping and partial-tag checks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessil::filter::xml_text {

// Value of `name="..."` in an attribute text: the first occurrence of the
// name followed by `="`, up to the next double quote (a plain substring
// search, so "id" also matches the tail of "call_id"). Absent without the
// closing quote. Single quotes and blanks around "=" are not recognised.
std::optional<std::string_view> find_attribute(std::string_view attributes, std::string_view name);

// Replaces &lt; &gt; &quot; &apos; and, last, &amp; (each over the whole
// text, in that order). Other entities, numeric ones included, stay.
std::string decode_xml_entities(std::string_view text);

// `text` as the inside of a JSON string literal.
std::string json_escape(std::string_view text);

// Bytes at the end of a streamed body to hold back because they may be the
// start of an entity that the next piece completes ("&", "&a", "&quo" ...).
// None when the closing tag was found.
std::size_t split_entity_tail(std::string_view body, bool closing_tag_found);

// Start of the longest proper, non-empty prefix of `tag` that `text` ends
// with; nullopt when there is none.
std::optional<std::size_t> partial_tag_start(std::string_view text, std::string_view tag);

}  // namespace tessil::filter::xml_text
