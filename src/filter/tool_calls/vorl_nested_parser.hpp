// vorl-tagged tool calls whose arguments are nested value tags mirroring a
// JSON value:
//
//   <vorl:tool_call id="0" name="search">
//     <vorl:value name="query" type="raw">weather</vorl:value>
//     <vorl:value name="filters" type="dict">
//       <vorl:value name="limit" type="json">5</vorl:value>
//       <vorl:value name="tags" type="list">
//         <vorl:value type="raw">a</vorl:value>
//       </vorl:value>
//     </vorl:value>
//   </vorl:tool_call>
//
// gives {"query": "weather", "filters": {"limit": 5, "tags": ["a"]}}.
// type "dict" is an object, "list" an array, "json" a leaf whose body is JSON
// text (empty: null), anything else a string leaf. The JSON text streams as
// arguments fragments; with stream_processed_params every text below a
// top-level value is published as an update of that value instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/result_fold.hpp"

namespace tessil::filter {

struct FilterState;

enum class NestedState : std::uint8_t { OutsideCall, InCall, InContainer, InJsonLeaf, InStringLeaf };

enum class ContainerKind : std::uint8_t { Arguments, Object, Array };

struct OpenContainer {
  ContainerKind kind = ContainerKind::Arguments;
  // Arguments: opened with its first key. Object / array: no element yet.
  bool flag = false;
};

struct VorlNestedState {
  NestedState state = NestedState::OutsideCall;
  // Open containers; the bottom entry is the call's arguments object.
  std::vector<OpenContainer> stack;
  bool leaf_has_content = false;  // the current JSON leaf published text
  std::string value_name;         // current top-level value (parameter updates)
  std::uint64_t tool_index = 0;   // grows per closed call, never reset
};

// Parses as much of `text` (valid UTF-8) as possible; returns the bytes
// consumed.
std::size_t parse_vorl_nested(FilterState& state, std::string_view text, std::vector<FilterOutput>& out);

// The text to write before a new value named `name` in the top container
// (key and separator); updates the container's flag.
std::string value_separator(VorlNestedState& state, std::string_view name);

// The closing tag of a leaf value in `text`: its span when complete, or the
// start of a partial one at the end of the text.
struct LeafClose {
  enum class Kind : std::uint8_t { None, Complete, Partial } kind = Kind::None;
  std::size_t start = 0;
  std::size_t end = 0;
};
LeafClose find_leaf_close(std::string_view text);

}  // namespace tessil::filter
