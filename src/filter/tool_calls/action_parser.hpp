// JSON tool actions: the parser behind the ToolAction mode when tool calls
// are not vorl-tagged.
//
// The model writes a JSON list of calls, each like
//   {"tool_call_id": "0", "tool_name": "web_search", "parameters": {"q": "x"}}
// (multi-hop items carry no tool_call_id). The parser does not validate the
// JSON: it looks for the keys and for the ends of strings and of the
// arguments object, so surrounding punctuation and layout do not matter and
// no input is ever rejected. It streams an id delta, a name delta and the
// arguments in pieces per call; with stream_processed_params the arguments
// are split into parameter updates instead (param_filter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/tool_calls/json_end_scanner.hpp"
#include "filter/result_fold.hpp"

namespace tessil::filter {

struct FilterState;

// Where the parser stands in the current call. The numbers are stable: they
// name the states in logs and tests.
enum class ActionState : std::uint8_t {
  Start = 0,             // looking for the first key of a call
  InId = 1,              // inside the tool_call_id string value
  AfterId = 2,           // looking for the tool_name key
  InName = 3,            // inside the tool_name string value
  AfterName = 4,         // looking for "parameters", or the end of the call
  InParamName = 5,       // parameter streaming (param_filter)
  InParamValue = 6,      // parameter streaming
  BetweenCalls = 7,      // like Start
  AfterParamName = 8,    // parameter streaming
  BeforeParamName = 9,   // parameter streaming
  InRawArguments = 10,   // inside the arguments object, streamed raw
};

// Sub-state of InParamValue.
enum class ParamValueState : std::uint8_t { Start = 0, Structured = 1, Scalar = 2, End = 3 };

// Lives as long as the filter; the engine never resets it, so tool indices
// number the calls of the whole stream.
struct ActionParserState {
  ActionState action_state = ActionState::Start;
  std::uint64_t tool_index = 0;
  // The JSON text of the current arguments object (raw mode) or structured
  // parameter value received so far, kept as scanner state.
  JsonEndScanner arguments_scan;
  // Indentation removal of raw arguments, carried across pieces.
  std::uint64_t indent_count = 0;
  bool line_has_text = false;
  // The next parameter value update is trimmed at its start too.
  bool trim_next_value = false;
  std::string param_name;
  ParamValueState param_value_state = ParamValueState::Start;
};

// Parses as much of `text` (valid UTF-8) as possible, appending tool-call
// items to `out`; returns the number of bytes consumed.
std::size_t parse_tool_action(FilterState& state, std::string_view text, std::vector<FilterOutput>& out);

// The piece of raw arguments text to publish: up to 8 white-space characters
// at the start of every line are dropped (line feeds and white space inside a
// line stay). Carries its position in the line in `state`.
std::string normalize_arguments(ActionParserState& state, std::string_view piece);

}  // namespace tessil::filter
