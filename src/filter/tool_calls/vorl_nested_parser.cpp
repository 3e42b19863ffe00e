// vorl tool calls whose arguments are nested value tags, streamed as the JSON value they mirror.
#include "filter/tool_calls/vorl_nested_parser.hpp"

#include <optional>

#include "filter/filter_state.hpp"
#include "filter/tool_calls/tool_output.hpp"
#include "filter/tool_calls/tool_patterns.hpp"
#include "filter/tool_calls/xml_text.hpp"

namespace tessil::filter {

namespace {

constexpr std::string_view kValueTagName = "vorl:value";

std::string attribute(std::string_view attributes, std::string_view name) {
  const auto value = xml_text::find_attribute(attributes, name);
  return value ? xml_text::decode_xml_entities(*value) : std::string();
}

void publish(FilterState& state, std::string_view text, std::vector<FilterOutput>& out) {
  if (!state.flags.stream_tool_actions || text.empty()) return;
  const auto& n = state.tools.nested;
  if (state.flags.stream_processed_params) push_param(out, n.tool_index, n.value_name, text);
  else push_arguments(out, n.tool_index, text);
}

// State after a value closes: directly inside the arguments object again, or
// still inside an object or array.
NestedState state_after_value(const VorlNestedState& n) {
  return n.stack.size() <= 1 ? NestedState::InCall : NestedState::InContainer;
}

// The text in front of a value opening (all of it without one). A closing
// tag that starts before an opening also ends before it (a closing tag holds
// no other "<" and nothing but white space follows its ">" up to the
// opening's "<"), so searching only this part finds the same closing tag
// without rescanning the rest of a long call for every value.
ParseStep outside_call(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& n = state.tools.nested;
  const auto m = patterns::find_call_open(rest);
  if (!m) {
    if (patterns::is_all_white_space(rest)) return {rest.size(), false};
    return {};
  }
  const std::string id = attribute(m->group, "id");
  const std::string name = attribute(m->group, "name");
  if (state.flags.stream_tool_actions) {
    if (!id.empty()) push_id(out, n.tool_index, id);
    if (!name.empty()) push_name(out, n.tool_index, name);
  }
  n.stack.assign(1, OpenContainer{ContainerKind::Arguments, false});
  n.state = NestedState::InCall;
  return {m->end, true};
}

ParseStep open_value(FilterState& state, const patterns::Match& m, std::vector<FilterOutput>& out) {
  auto& n = state.tools.nested;
  const std::string name = attribute(m.group, "name");
  const auto type = xml_text::find_attribute(m.group, "type");  // compared exactly, not decoded
  const bool top_level = !n.stack.empty() && n.stack.back().kind == ContainerKind::Arguments;
  std::string text = value_separator(n, name);
  if (state.flags.stream_tool_actions && state.flags.stream_processed_params && top_level) {
    // A top-level value is announced by name; its key is not part of it.
    n.value_name = name;
    push_param(out, n.tool_index, name, "");
    text.clear();
  }
  if (type == "dict" || type == "list") {
    const bool is_object = type == "dict";
    text += is_object ? '{' : '[';
    publish(state, text, out);
    n.stack.push_back(OpenContainer{is_object ? ContainerKind::Object : ContainerKind::Array, true});
    n.state = NestedState::InContainer;
  } else if (type == "json") {
    publish(state, text, out);
    n.leaf_has_content = false;
    n.state = NestedState::InJsonLeaf;
  } else {
    text += '"';
    publish(state, text, out);
    n.state = NestedState::InStringLeaf;
  }
  return {m.end, true};
}

ParseStep in_call(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& n = state.tools.nested;
  const auto tag = patterns::find_value_open_or_call_close(rest);
  if (!tag) return {};
  if (tag->is_value_open) return open_value(state, tag->match, out);
  const patterns::Match* close = &tag->match;
  if (state.flags.stream_tool_actions && !state.flags.stream_processed_params) {
    const bool opened = !n.stack.empty() && n.stack.front().flag;
    push_arguments(out, n.tool_index, opened ? "}" : "{}");
  }
  ++n.tool_index;
  n.stack.clear();
  n.value_name.clear();
  n.state = NestedState::OutsideCall;
  return {close->end, true};
}

ParseStep in_container(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& n = state.tools.nested;
  const auto tag = patterns::find_value_open_or_value_close(rest);
  if (!tag) return {};
  if (tag->is_value_open) return open_value(state, tag->match, out);
  const patterns::Match* close = &tag->match;
  publish(state, n.stack.back().kind == ContainerKind::Array ? "]" : "}", out);
  n.stack.pop_back();
  n.state = state_after_value(n);
  return {close->end, true};
}

ParseStep in_leaf(FilterState& state, std::string_view rest, std::vector<FilterOutput>& out) {
  auto& n = state.tools.nested;
  const LeafClose lc = find_leaf_close(rest);
  const bool found = lc.kind == LeafClose::Kind::Complete;
  const std::string_view body = rest.substr(0, lc.kind == LeafClose::Kind::None ? rest.size() : lc.start);

  std::size_t held = 0;
  std::string text = xml_text::body_text(body, found, state.flags.vorl_decode_xml_text, held);
  if (state.flags.stream_tool_actions && (found || !body.empty())) {
    if (n.state == NestedState::InJsonLeaf) {
      if (!text.empty()) {
        publish(state, text, out);
        n.leaf_has_content = true;
      } else if (found && !n.leaf_has_content) {
        publish(state, "null", out);
      }
    } else {
      std::string escaped = xml_text::json_escape(text);
      if (found) escaped += '"';
      publish(state, escaped, out);
    }
  }
  if (!found) return {body.size() - held, false};
  n.state = state_after_value(n);
  return {lc.end, true};
}

}  // namespace

std::string value_separator(VorlNestedState& state, std::string_view name) {
  if (state.stack.empty()) return {};
  OpenContainer& top = state.stack.back();
  const std::string key = xml_text::json_escape(name);
  switch (top.kind) {
    case ContainerKind::Arguments: {
      const bool first = !top.flag;
      top.flag = true;
      return (first ? "{\"" : ", \"") + key + "\": ";
    }
    case ContainerKind::Object: {
      const bool first = top.flag;
      top.flag = false;
      return (first ? "\"" : ", \"") + key + "\": ";
    }
    case ContainerKind::Array: {
      const bool first = top.flag;
      top.flag = false;
      return first ? std::string() : std::string(", ");
    }
  }
  return {};
}

LeafClose find_leaf_close(std::string_view text) {
  if (const auto m = patterns::find_leaf_value_close(text))
    return {LeafClose::Kind::Complete, m->start, m->end};
  const std::size_t lt = text.rfind('<');
  if (lt == std::string_view::npos) return {};
  const std::string_view tail = text.substr(lt);
  const LeafClose partial{LeafClose::Kind::Partial, lt, text.size()};
  if (tail == "<") return partial;
  if (tail.substr(0, 2) != "</") return {};
  // White space may stand around the tag name, as in the complete pattern;
  // any tail that can still grow into a closing tag is held back.
  const std::string_view name = tail.substr(patterns::skip_white_space(tail, 2));
  if (kValueTagName.substr(0, name.size()) == name) return partial;
  if (name.substr(0, kValueTagName.size()) == kValueTagName &&
      patterns::is_all_white_space(name.substr(kValueTagName.size())))
    return partial;
  return {};
}

std::size_t parse_vorl_nested(FilterState& state, std::string_view text, std::vector<FilterOutput>& out) {
  return run_steps(text, [&](std::string_view rest) -> ParseStep {
    switch (state.tools.nested.state) {
      case NestedState::OutsideCall: return outside_call(state, rest, out);
      case NestedState::InCall: return in_call(state, rest, out);
      case NestedState::InContainer: return in_container(state, rest, out);
      case NestedState::InJsonLeaf:
      case NestedState::InStringLeaf: return in_leaf(state, rest, out);
    }
    return {};
  });
}

}  // namespace tessil::filter
