// Small helpers shared by the tool-call parsers: building tool-call items
// and the step result of their state machines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/result_fold.hpp"

namespace tessil::filter {

// Result of one state-machine step over the rest of the text: how many bytes
// the step is done with, and whether parsing goes on after them. A step that
// cannot move on may still have consumed a prefix (a streamed partial value).
struct ParseStep {
  std::size_t consumed = 0;
  bool moved_on = false;
};

// Runs a state machine over `text`: `step(rest)` on what the steps before
// left, until a step does not move on. Returns the bytes the steps are done with.
template <class Step>
std::size_t run_steps(std::string_view text, Step step) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const ParseStep s = step(text.substr(pos));
    pos += s.consumed;
    if (!s.moved_on) break;
  }
  return pos;
}

inline void push_tool_delta(std::vector<FilterOutput>& out, ToolCallDelta delta) {
  FilterOutput item;
  item.tool_call = std::move(delta);
  out.push_back(std::move(item));
}

inline void push_id(std::vector<FilterOutput>& out, std::uint64_t index, std::string_view id) {
  ToolCallDelta d;
  d.index = index;
  d.id = std::string(id);
  push_tool_delta(out, std::move(d));
}

inline void push_name(std::vector<FilterOutput>& out, std::uint64_t index, std::string_view name) {
  ToolCallDelta d;
  d.index = index;
  d.name = std::string(name);
  push_tool_delta(out, std::move(d));
}

inline void push_arguments(std::vector<FilterOutput>& out, std::uint64_t index, std::string_view text) {
  ToolCallDelta d;
  d.index = index;
  d.arguments = std::string(text);
  push_tool_delta(out, std::move(d));
}

inline void push_param(std::vector<FilterOutput>& out, std::uint64_t index, std::string_view name,
                       std::string_view value_delta) {
  ToolCallDelta d;
  d.index = index;
  d.param = FilterToolParameter{std::string(name), std::string(value_delta)};
  push_tool_delta(out, std::move(d));
}

}  // namespace tessil::filter
