// Parameter updates of JSON tool actions (stream_processed_params): each name, then its value's text in pieces.
#include "filter/tool_calls/param_streaming.hpp"

#include "filter/filter_state.hpp"
#include "filter/tool_calls/tool_patterns.hpp"
#include "unicode/utf8.hpp"

namespace tessil::filter {

namespace {

// Value end: the delimiter after a value ("," or "}"; anything else is
// taken as a delimiter too and leads to the search for the next name).
ParseStep value_end(FilterState& state, std::string_view rest) {
  auto& a = state.tools.action;
  const std::string_view trimmed = utf8::trim_start(rest);
  if (trimmed.empty()) return {};
  std::size_t delimiter_end = rest.size() - trimmed.size();
  const char delimiter = trimmed.front();
  utf8::next_char(rest, delimiter_end);
  a.trim_next_value = true;
  a.param_value_state = ParamValueState::Start;
  a.arguments_scan.reset();
  a.param_name.clear();
  if (delimiter == '}') {
    ++a.tool_index;
    a.action_state = ActionState::BetweenCalls;
  } else {
    a.action_state = ActionState::BeforeParamName;
  }
  return {delimiter_end, true};
}

// Handles `rest` in value end after `taken` bytes were already dealt with.
ParseStep then_value_end(FilterState& state, std::string_view rest, std::size_t taken) {
  if (taken >= rest.size()) return {taken, true};
  const ParseStep s = value_end(state, rest.substr(taken));
  return {taken + s.consumed, s.moved_on};
}

// A string, array or object value: streamed until the JSON value completes.
ParseStep structured_value(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  JsonEndScanner trial = a.arguments_scan;
  const auto end = trial.feed(rest);
  if (!end) {
    const std::size_t consumed = emit_value_delta(state, rest, out);
    // Only text that is consumed joins the value so far: unconsumed text is
    // offered again with the next piece and must not be counted twice.
    if (consumed > 0) a.arguments_scan = trial;
    return {consumed, false};
  }
  a.arguments_scan.reset();
  a.param_value_state = ParamValueState::End;
  emit_value_delta(state, rest.substr(0, *end), out);
  return then_value_end(state, rest, *end);
}

// A number or literal: runs up to the next "," or "}".
ParseStep scalar_value(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  const std::size_t delimiter = rest.find_first_of(",}");
  if (delimiter == std::string_view::npos) return {emit_value_delta(state, rest, out), false};
  emit_value_delta(state, rest.substr(0, delimiter), out);
  a.param_value_state = ParamValueState::End;
  return then_value_end(state, rest, delimiter);
}

ParseStep parameter_value(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  if (a.param_value_state == ParamValueState::Start) {
    const std::string_view trimmed = utf8::trim_start(rest);
    if (trimmed.empty()) return {};
    const char first = trimmed.front();
    if (first == '"' || first == '[' || first == '{') a.param_value_state = ParamValueState::Structured;
    else if (first == ',' || first == '}') a.param_value_state = ParamValueState::End;  // empty value
    else a.param_value_state = ParamValueState::Scalar;
  }
  switch (a.param_value_state) {
    case ParamValueState::Structured: return structured_value(state, rest, out);
    case ParamValueState::Scalar: return scalar_value(state, rest, out);
    case ParamValueState::End: return value_end(state, rest);
    case ParamValueState::Start: break;
  }
  return {};
}

}  // namespace

std::size_t emit_value_delta(FilterState& state, std::string_view piece, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  std::string_view text = utf8::trim_end(piece);
  if (a.trim_next_value) text = utf8::trim_start(text);
  if (text.empty() || !state.flags.stream_tool_actions) return 0;
  a.trim_next_value = false;
  push_param(out, a.tool_index, a.param_name, text);
  return piece.size();
}

ParseStep step_parameters(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  switch (a.action_state) {
    case ActionState::InParamName: {
      const std::size_t quote = patterns::find_unescaped_quote(rest);
      if (quote == std::string_view::npos) return {};
      const std::string_view name = rest.substr(0, quote);
      if (!name.empty() && state.flags.stream_tool_actions) {
        a.param_name = std::string(name);
        push_param(out, a.tool_index, name, "");
      }
      a.action_state = ActionState::AfterParamName;
      return {quote + 1, true};
    }
    case ActionState::AfterParamName: {
      const auto m = patterns::find_param_colon(rest);
      if (!m) return {};
      a.action_state = ActionState::InParamValue;
      return {m->end, true};
    }
    case ActionState::BeforeParamName: {
      // Escapes are not considered here: the next quote opens the name.
      const std::size_t quote = rest.find('"');
      if (quote == std::string_view::npos) return {};
      a.action_state = ActionState::InParamName;
      return {quote + 1, true};
    }
    case ActionState::InParamValue: return parameter_value(state, rest, out);
    default: return {};
  }
}

}  // namespace tessil::filter
