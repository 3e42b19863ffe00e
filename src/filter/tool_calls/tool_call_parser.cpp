// ToolAction mode's choice between the vorl and the JSON tool-call parsers; it parses nothing itself.
#include "filter/tool_calls/tool_call_parser.hpp"

#include "filter/filter_state.hpp"

namespace tessil::filter {

std::size_t parse_tool_call_text(FilterState& state, std::string_view text, std::vector<FilterOutput>& out) {
  if (state.flags.vorl_tool_calls) return parse_vorl_calls(state, text, out);
  return parse_tool_action(state, text, out);
}

}  // namespace tessil::filter
