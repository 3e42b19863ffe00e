// Text helpers of the vorl-tagged tool-call parsers: attribute lookup, the
// five predefined XML entities, JSON string escaping and partial-tag checks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessil::filter::xml_text {

// Value of the attribute `name` in the attribute text of a tag, read as XML
// attributes: blank-separated `name="value"` or `name='value'` pairs, blanks
// allowed around "=". Only a whole attribute name matches, so "id" is not
// found in `call_id="1"` nor in a value that holds `id="`. Absent when the
// attribute is missing or the text is malformed before it is reached.
std::optional<std::string_view> find_attribute(std::string_view attributes, std::string_view name);

// The text of a value body that can be handed on now: decoded when `decode`,
// less an entity the write may have cut (its `held` bytes wait for the next
// write, unless the body is `closed`).
std::string body_text(std::string_view body, bool closed, bool decode, std::size_t& held);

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
