// The fixed key and tag patterns of the tool-call parsers, as hand-written
// matchers.
//
// Each function finds the leftmost match in `text`, exactly where an
// unanchored leftmost-first search for the pattern given in its comment
// would, and returns its span (and, for the tag openings, the span of the
// attribute text). `\s` is any Unicode White_Space character. The text is
// valid UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessil::filter::patterns {

struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view group;  // attribute text of a tag opening, else empty
};

// "tool_call(_id)?":\s*"   (up to the opening quote of the value)
std::optional<Match> find_tool_call_id_key(std::string_view text);
// "tool_name":\s*"
std::optional<Match> find_tool_name_key(std::string_view text);
// "parameters":\s*\{\s*"   (an object with a first key)
std::optional<Match> find_parameters_object(std::string_view text);
// "parameters":\s*
std::optional<Match> find_raw_parameters(std::string_view text);
// \s*:\s*
std::optional<Match> find_param_colon(std::string_view text);

// \s*<\s*vorl:tool_call\s+([^>]*)>
std::optional<Match> find_call_open(std::string_view text);
// \s*</\s*vorl:tool_call\s*>
std::optional<Match> find_call_close(std::string_view text);
// \s*<\s*vorl:value\s+([^>]*)>
std::optional<Match> find_value_open(std::string_view text);
// \s*</\s*vorl:value\s*>
std::optional<Match> find_value_close(std::string_view text);
// </\s*vorl:value\s*>
std::optional<Match> find_leaf_value_close(std::string_view text);

// Whichever of a value opening and a closing tag comes first: the same
// answer as searching for the opening and then for the closing in front of
// it, in one pass (so a long run of tags is not rescanned at every tag).
struct TagChoice {
  Match match;
  bool is_value_open;  // else the closing tag
};
std::optional<TagChoice> find_value_open_or_call_close(std::string_view text);
std::optional<TagChoice> find_value_open_or_value_close(std::string_view text);

// Position of the first double quote preceded by an even number (zero
// included) of consecutive backslashes: the end of a JSON string body whose
// escapes are kept as written. npos when there is none.
std::size_t find_unescaped_quote(std::string_view text) noexcept;

// End of the run of White_Space characters starting at `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos) noexcept;

// True when `text` consists of White_Space characters only (or is empty).
inline bool is_all_white_space(std::string_view text) noexcept {
  return skip_white_space(text, 0) == text.size();
}

}  // namespace tessil::filter::patterns
