// Entry point of the tool-call parsers (the engine's ToolAction mode).
//
// The engine hands the text of ToolAction mode (valid UTF-8) to
// parse_tool_call_text, which dispatches on the flags: vorl-tagged calls
// (flat or nested values) when vorl_tool_calls is on, JSON tool actions
// otherwise. The parser appends its FilterOutput items to `out` and returns
// how many bytes from the start of `text` it is done with; the engine keeps
// the rest and offers it again, extended, on the next call.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "filter/tool_calls/action_parser.hpp"
#include "filter/result_fold.hpp"
#include "filter/tool_calls/vorl_flat_parser.hpp"
#include "filter/tool_calls/vorl_nested_parser.hpp"

namespace tessil::filter {

struct FilterState;

// Private state of the tool-call parsers; starts empty. Each parser keeps
// its own, so switching formats mid-stream cannot mix their indices.
struct ToolParserState {
  ActionParserState action;
  VorlParserState vorl;
  VorlNestedState nested;
};

std::size_t parse_tool_call_text(FilterState& state, std::string_view text, std::vector<FilterOutput>& out);

}  // namespace tessil::filter
