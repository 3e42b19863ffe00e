// vorl-tagged tool calls, flat parameters.
//
//   <vorl:tool_call id="0" name="web_search">
//     <vorl:tool_param name="query">weather in Paris</vorl:tool_param>
//     <vorl:tool_param name="limit" string="false">5</vorl:tool_param>
//   </vorl:tool_call>
//
// Streams the id, the name and the arguments assembled into a JSON object
// text ({"query": "weather in Paris", "limit": 5}), or parameter updates with
// stream_processed_params. A parameter is a string unless its `string`
// attribute is exactly "false". With vorl_nested_xml everything goes to the
// nested parser (vorl_nested_filter) instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/result_fold.hpp"

namespace tessil::filter {

struct FilterState;

enum class VorlState : std::uint8_t { Outside, InCall, InBody };

// Lives as long as the filter; indices count the calls of the whole stream
// (separately from the JSON parser's).
struct VorlParserState {
  VorlState state = VorlState::Outside;
  std::uint64_t tool_index = 0;
  std::string param_name;
  bool param_is_string = false;
  bool args_opened = false;  // the arguments object got its first key
};

// Parses as much of `text` (valid UTF-8) as possible; returns the bytes
// consumed.
std::size_t parse_vorl_calls(FilterState& state, std::string_view text, std::vector<FilterOutput>& out);

}  // namespace tessil::filter
