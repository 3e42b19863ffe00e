// JSON tool actions: ids, names and raw arguments streamed per call; parameter updates are param_streaming's.
#include "filter/tool_calls/action_parser.hpp"

#include "filter/filter_state.hpp"
#include "filter/tool_calls/param_streaming.hpp"
#include "filter/tool_calls/tool_output.hpp"
#include "filter/tool_calls/tool_patterns.hpp"
#include "unicode/utf8.hpp"

namespace tessil::filter {

namespace {

constexpr std::size_t kMaxIndentDropped = 8;

void publish_arguments(FilterState& state, std::string_view piece, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  const std::string text = normalize_arguments(a, piece);
  if (!text.empty() && state.flags.stream_tool_actions) push_arguments(out, a.tool_index, text);
}

// States 0 and 7 (and 2): the key that opens the id or the name value.
ParseStep find_key(FilterState& state, std::string_view rest, bool want_id) {
  auto& a = state.tools.action;
  const auto m = want_id ? patterns::find_tool_call_id_key(rest) : patterns::find_tool_name_key(rest);
  if (!m) return {};
  a.action_state = want_id ? ActionState::InId : ActionState::InName;
  a.trim_next_value = true;
  return {m->end, true};
}

// States 1 and 3: the string value, kept raw (escapes as written).
ParseStep read_string_value(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  const std::size_t quote = patterns::find_unescaped_quote(rest);
  if (quote == std::string_view::npos) return {};
  const std::string_view value = rest.substr(0, quote);
  const bool is_id = a.action_state == ActionState::InId;
  if (state.flags.stream_tool_actions && !value.empty()) {
    if (is_id) push_id(out, a.tool_index, value);
    else push_name(out, a.tool_index, value);
  }
  a.action_state = is_id ? ActionState::AfterId : ActionState::AfterName;
  return {quote + 1, true};
}

// State 4: the parameters object, or the end of a call without parameters.
// Whichever comes first in the text wins: the parameters pattern may match
// far ahead, in the next call's object, when a call with empty parameters
// and the next call arrive in one piece; taking that match would hand the
// next call's arguments to this one and lose the next call. Streaming in
// small pieces sees the "}" first, so this keeps the result independent of
// how the text is split.
ParseStep after_name(FilterState& state, std::string_view rest) {
  auto& a = state.tools.action;
  const std::size_t brace = rest.find('}');
  const auto m = patterns::find_parameters_object(rest);
  if (m && (brace == std::string_view::npos || m->start < brace)) {
    if (state.flags.stream_processed_params) {
      a.action_state = ActionState::InParamName;
      return {m->end, true};
    }
    // The raw pattern matches wherever the object pattern does; its first
    // match ends at the "{" that opens the arguments.
    const auto raw = patterns::find_raw_parameters(rest);
    a.action_state = ActionState::InRawArguments;
    return {raw->end, true};
  }
  if (brace == std::string_view::npos) return {};
  // No (or empty) parameters: the call ends; the "}" is left for the search
  // of the next call's key, which skips it.
  ++a.tool_index;
  a.param_name.clear();
  a.action_state = ActionState::BetweenCalls;
  return {brace, true};
}

// State 10: raw arguments up to the end of the JSON object.
ParseStep raw_arguments(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  const auto end = a.arguments_scan.feed(rest);
  if (!end) {
    publish_arguments(state, rest, out);
    return {rest.size(), true};
  }
  publish_arguments(state, rest.substr(0, *end), out);
  ++a.tool_index;
  a.arguments_scan.reset();
  a.action_state = ActionState::BetweenCalls;
  return {*end, true};
}

ParseStep step(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& a = state.tools.action;
  switch (a.action_state) {
    case ActionState::Start:
    case ActionState::BetweenCalls: return find_key(state, rest, state.flags.expect_tool_call_id);
    case ActionState::AfterId: return find_key(state, rest, false);
    case ActionState::InId:
    case ActionState::InName: return read_string_value(state, rest, out);
    case ActionState::AfterName: return after_name(state, rest);
    case ActionState::InRawArguments: return raw_arguments(state, rest, out);
    case ActionState::InParamName:
    case ActionState::InParamValue:
    case ActionState::AfterParamName:
    case ActionState::BeforeParamName: return step_parameters(state, rest, out);
  }
  return {};
}

}  // namespace

std::size_t parse_tool_action(FilterState& state, std::string_view text, std::vector<FilterOutput>& out) {
  // A trailing backslash may be the first half of an escape: wait for more.
  if (text.empty() || text.back() == '\\') return 0;
  return run_steps(text, [&](std::string_view rest) { return step(state, rest, out); });
}

std::string normalize_arguments(ActionParserState& state, std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  std::size_t pos = 0;
  while (pos < piece.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8::next_char(piece, pos);
    if (c == U'\n') {
      state.indent_count = 0;
      state.line_has_text = false;
    } else if (utf8::is_white_space(c)) {
      if (state.indent_count < kMaxIndentDropped && !state.line_has_text) {
        ++state.indent_count;
        continue;
      }
    } else {
      state.line_has_text = true;
    }
    out.append(piece.substr(start, pos - start));
  }
  return out;
}

}  // namespace tessil::filter
