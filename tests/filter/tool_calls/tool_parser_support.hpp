// Test support: drives the tool-call parsers the way the engine does (the
// unconsumed rest stays pending and is offered again, extended) and collects
// the fragments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "filter/filter_state.hpp"
#include "filter/tool_calls/tool_call_parser.hpp"

namespace tessil::filter::testing {

// Carries everything one streaming run needs between writes: the parser state, the text not yet
// consumed (pending) and every tool-call fragment published so far, in order.
struct Feeder {
  FilterState state;
  std::string pending;
  std::vector<ToolCallDelta> deltas;

  explicit Feeder(FilterFlags flags) { state.flags = flags; }

  // One write: returns the bytes consumed by this call.
  std::size_t write(std::string_view piece) {
    // The new piece is appended to the held-back rest, so the parser sees old tail plus new bytes;
    // for example a pending "</vorl:tool_pa" followed by "ram>" reaches the parser as one closing
    // tag.
    pending += piece;
    std::vector<FilterOutput> out;
    const std::size_t consumed = parse_tool_call_text(state, pending, out);
    // Only the consumed prefix is dropped; the rest is offered again on the next write, as the
    // engine does.
    pending.erase(0, consumed);
    // Each output is read as a tool-call fragment and kept in emission order.
    for (auto& o : out) deltas.push_back(*o.tool_call);
    return consumed;
  }

  void write_all(const std::vector<std::string>& pieces) {
    for (const auto& p : pieces) write(p);
  }

  // Concatenates the arguments text of every fragment of one call; id-only and name-only fragments
  // add empty strings.
  std::string arguments(std::uint64_t index) const {
    std::string s;
    for (const auto& d : deltas)
      if (d.index == index) s += d.arguments;
    return s;
  }

  // Parameter updates of one call merged per consecutive name.
  std::vector<FilterToolParameter> params(std::uint64_t index) const {
    std::vector<FilterToolParameter> merged;
    for (const auto& d : deltas) {
      if (d.index != index || !d.param) continue;
      // Consecutive updates of one name merge, so ("q",""), ("q","\"hi\""), ("n",""), ("n","5")
      // become q="\"hi\"" and n="5"; a name that comes back after another one opens a second
      // entry.
      if (!merged.empty() && merged.back().name == d.param->name) merged.back().value_delta += d.param->value_delta;
      else merged.push_back(*d.param);
    }
    return merged;
  }
};

inline ToolCallDelta id_delta(std::uint64_t index, std::string id) {
  ToolCallDelta d;
  d.index = index;
  d.id = std::move(id);
  return d;
}
inline ToolCallDelta name_delta(std::uint64_t index, std::string name) {
  ToolCallDelta d;
  d.index = index;
  d.name = std::move(name);
  return d;
}
inline ToolCallDelta args_delta(std::uint64_t index, std::string arguments) {
  ToolCallDelta d;
  d.index = index;
  d.arguments = std::move(arguments);
  return d;
}
inline ToolCallDelta param_delta(std::uint64_t index, std::string name, std::string value) {
  ToolCallDelta d;
  d.index = index;
  d.param = FilterToolParameter{std::move(name), std::move(value)};
  return d;
}

// Splits `text` into pieces of `size` bytes (the last one shorter).
inline std::vector<std::string> split_every(std::string_view text, std::size_t size) {
  std::vector<std::string> pieces;
  // substr clamps the last piece, so "abcdefg" with size 3 gives "abc", "def", "g"; empty text
  // gives no pieces.
  for (std::size_t i = 0; i < text.size(); i += size) pieces.emplace_back(text.substr(i, size));
  return pieces;
}

inline FilterFlags json_flags(bool with_ids = true, bool processed = false, bool stream = true) {
  FilterFlags f;
  f.stream_tool_actions = stream;
  f.expect_tool_call_id = with_ids;
  f.stream_processed_params = processed;
  return f;
}

// Unlike json_flags, this always turns vorl_tool_calls on.
inline FilterFlags vorl_flags(bool nested, bool decode, bool processed = false, bool stream = true) {
  FilterFlags f;
  f.stream_tool_actions = stream;
  f.vorl_tool_calls = true;
  f.vorl_nested_xml = nested;
  f.vorl_decode_xml_text = decode;
  f.stream_processed_params = processed;
  return f;
}

}  // namespace tessil::filter::testing
