// vorl tool calls with flat tool_param tags, streamed as id, name and a JSON arguments object.
#include "filter/tool_calls/vorl_flat_parser.hpp"

#include "filter/filter_state.hpp"
#include "filter/tool_calls/tool_output.hpp"
#include "filter/tool_calls/tool_patterns.hpp"
#include "filter/tool_calls/vorl_nested_parser.hpp"
#include "filter/tool_calls/xml_text.hpp"

namespace tessil::filter {

namespace {

constexpr auto npos = std::string_view::npos;
// The trailing space is part of the pattern, so an opening tag is only recognised when a blank
// follows the tag name.
constexpr std::string_view kCallOpen = "<vorl:tool_call ";
constexpr std::string_view kCallClose = "</vorl:tool_call>";
constexpr std::string_view kParamOpen = "<vorl:tool_param ";
constexpr std::string_view kParamClose = "</vorl:tool_param>";

// An absent attribute and an empty one both give an empty string, which is why callers skip
// pushing an empty id or name.
std::string attribute(std::string_view attributes, std::string_view name) {
  const auto value = xml_text::find_attribute(attributes, name);
  return value ? xml_text::decode_xml_entities(*value) : std::string();
}

ParseStep outside(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& v = state.tools.vorl;
  const std::size_t open = rest.find(kCallOpen);
  // Without an opening tag, white space is consumed, and other text is left unconsumed so that a
  // tag split across writes can complete.
  if (open == npos) {
    // White space between calls is dropped; anything else may be the start
    // of an opening tag still arriving.
    if (patterns::is_all_white_space(rest)) return {rest.size(), false};
    return {};
  }
  // Text in front of the opening tag is skipped, because the step consumes up to this '>'. Without
  // the '>', the tag is incomplete and nothing is consumed.
  const std::size_t gt = rest.find('>', open + kCallOpen.size());
  if (gt == npos) return {};
  const std::string_view attrs = rest.substr(open + kCallOpen.size(), gt - open - kCallOpen.size());
  const std::string id = attribute(attrs, "id");
  const std::string name = attribute(attrs, "name");
  // The id and name go out under the current tool_index before any argument fragment of that call.
  if (state.flags.stream_tool_actions) {
    if (!id.empty()) push_id(out, v.tool_index, id);
    if (!name.empty()) push_name(out, v.tool_index, name);
  }
  // Resetting this makes the first parameter of the new call write "{" rather than ", ".
  v.args_opened = false;
  v.state = VorlState::InCall;
  return {gt + 1, true};
}

ParseStep start_param(FilterState& state, std::string_view rest, std::size_t open, std::vector<FilterOutput>& out) {
  auto& v = state.tools.vorl;
  // For `<vorl:tool_param name="limit" string="false">` as the first parameter, the step emits
  // `{"limit": ` with no quote. A later string parameter "query" emits `, "query": ` followed by
  // `"`.
  const std::size_t gt = rest.find('>', open + kParamOpen.size());
  if (gt == npos) return {};
  const std::string_view attrs = rest.substr(open + kParamOpen.size(), gt - open - kParamOpen.size());
  const std::string name = attribute(attrs, "name");
  const auto string_attr = xml_text::find_attribute(attrs, "string");
  // Only an exact decoded "false" makes the value raw JSON, so "False" or an empty value still
  // counts as a string.
  const bool is_string = !(string_attr && xml_text::decode_xml_entities(*string_attr) == "false");
  if (state.flags.stream_tool_actions) {
    if (state.flags.stream_processed_params) {
      // An empty update announces the parameter. For a string, the opening quote follows as its
      // own fragment.
      push_param(out, v.tool_index, name, "");
      if (is_string) push_param(out, v.tool_index, name, "\"");
    } else {
      std::string key = v.args_opened ? ", \"" : "{\"";
      key += xml_text::json_escape(name);
      key += "\": ";
      v.args_opened = true;
      push_arguments(out, v.tool_index, key);
      if (is_string) push_arguments(out, v.tool_index, "\"");
    }
  }
  v.param_name = name;
  v.param_is_string = is_string;
  v.state = VorlState::InBody;
  return {gt + 1, true};
}

ParseStep close_call(FilterState& state, std::size_t close, std::vector<FilterOutput>& out) {
  auto& v = state.tools.vorl;
  // With no parameter, the call still gets "{}". In processed-params mode nothing closes here.
  if (state.flags.stream_tool_actions && !state.flags.stream_processed_params)
    push_arguments(out, v.tool_index, v.args_opened ? "}" : "{}");
  // The index grows on every closed call, even when nothing is streamed.
  ++v.tool_index;
  v.args_opened = false;
  v.state = VorlState::Outside;
  v.param_name.clear();
  return {close + kCallClose.size(), true};
}

ParseStep in_call(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  // Whichever of a parameter opening and the call closing comes first; one
  // pass over the "<"s, so a long run of calls is not rescanned per call.
  for (std::size_t lt = rest.find('<'); lt != npos; lt = rest.find('<', lt + 1)) {
    const std::string_view at = rest.substr(lt);
    if (at.starts_with(kParamOpen)) return start_param(state, rest, lt, out);
    if (at.starts_with(kCallClose)) return close_call(state, lt, out);
  }
  return {};
}

ParseStep in_body(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& v = state.tools.vorl;
  const std::size_t close = rest.find(kParamClose);
  const bool found = close != npos;
  std::size_t body_end = rest.size();
  if (found) body_end = close;
  else if (const auto partial = xml_text::partial_tag_start(rest, kParamClose)) body_end = *partial;
  const std::string_view body = rest.substr(0, body_end);

  std::size_t held = 0;
  // held counts the bytes of an entity cut at the end, and it is only non-zero when decoding.
  std::string text = xml_text::body_text(body, found, state.flags.vorl_decode_xml_text, held);
  // A found closing tag with an empty body still lets a string get its closing quote.
  if (state.flags.stream_tool_actions && (found || !body.empty())) {
    if (v.param_is_string) {
      text = xml_text::json_escape(text);
      if (found) text += '"';
    }
    if (!text.empty()) {
      if (state.flags.stream_processed_params) push_param(out, v.tool_index, v.param_name, text);
      else push_arguments(out, v.tool_index, text);
    }
  }
  // The held entity bytes and any partial closing tag stay unconsumed for the next write.
  if (!found) return {body.size() - held, false};
  v.state = VorlState::InCall;
  return {close + kParamClose.size(), true};
}

}  // namespace

std::size_t parse_vorl_calls(FilterState& state, std::string_view text, std::vector<FilterOutput>& out) {
  if (text.empty()) return 0;
  // Empty input consumes nothing. The nested parser keeps its own state and indices.
  if (state.flags.vorl_nested_xml) return parse_vorl_nested(state, text, out);
  return run_steps(text, [&](std::string_view rest) -> ParseStep {
    switch (state.tools.vorl.state) {
      case VorlState::Outside: return outside(state, rest, out);
      case VorlState::InCall: return in_call(state, rest, out);
      case VorlState::InBody: return in_body(state, rest, out);
    }
    return {};
  });
}

}  // namespace tessil::filter
