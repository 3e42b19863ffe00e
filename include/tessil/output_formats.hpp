// The output formats: how a model's answer is marked up, as data.
//
// One entry per way of writing an answer: its markers (the special tokens
// and headings that switch the filter between answer, reasoning, tool calls
// and ignored text), where its reasoning sits, the shape of its tool calls
// and their settings, and how it cites. The filter presets
// (FilterOptions::qrn5() ...) are these entries applied by
// FilterOptions::output_format; the prompt formats name the entry that reads
// the answer to each of their templates (tessil/formats.hpp).
//
// An entry is additive, like the presets: applying it inserts (or remaps)
// its markers, removes the markers of the tool-call markup it replaces, and
// sets only what it describes; every other token and flag stays as it was.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tessil/filter_types.hpp"

namespace tessil {

// A special token or heading and the mode the filter enters after it.
struct OutputMarker {
  std::string_view text;
  FilterMode mode;
};

// Where an answer's reasoning sits. Reading it is the filter's Reasoning
// mode; what differs between formats is how that mode is entered.
enum class ReasoningForm : std::uint8_t {
  // The entry says nothing about reasoning (the heading formats).
  Keep,
  // Between markers of the entry (a Reasoning marker opens it, an answer
  // marker ends it); `initial_mode` says whether the answer starts inside.
  Marked,
};

// The shape of the tool calls in an answer: which parser reads them. Other
// models' formats add shapes here (a JSON object or array in a wrapper, bare
// JSON, tagged parameters, Python calls, channel messages, key:value), and
// ToolCallSettings the settings they read (the key names of name and
// arguments, where the name sits, how ids are carried).
enum class ToolCallShape : std::uint8_t {
  // The entry says nothing about tool calls; the parser chosen before stays
  // (the heading formats, applied over another entry).
  Keep,
  // A JSON list of {"tool_call_id", "tool_name", "parameters"} objects
  // between the entry's ToolAction and Ignore markers (Quorin 3 and 4).
  JsonActions,
  // Calls tagged <vorl:invoke> ... inside the ToolAction markers, with their
  // parameters as tags (Quorin 5).
  Vorl,
};

// A tool-call shape and its settings. Settings a shape does not read keep
// their defaults.
struct ToolCallSettings {
  ToolCallShape shape = ToolCallShape::Keep;
  // Fragments of a call are released as they arrive rather than whole.
  bool stream = false;
  // Calls carry an id the caller's history refers to.
  bool expect_id = false;
  // Vorl: parameter values are nested tags (a value holding markup is itself
  // tagged) rather than flat text.
  bool nested_xml = false;
  // Vorl: XML entities in flat parameter text are decoded.
  bool decode_xml_text = true;
};

// How an answer cites its sources.
enum class CitationForm : std::uint8_t {
  Keep,        // the entry says nothing about citations
  // Quorin citation tags (<co> ... </co: ...>) naming tool-call and result
  // indices.
  QuorinTags,
};

struct OutputFormat {
  // The id callers name it by: a preset name ("qrn5", "multi-hop") or the id
  // of the template whose answers it reads ("qrn5-strict").
  std::string_view id;
  // What writes answers in this format, for listings.
  std::string_view description;
  // Whether FilterOptions, the C interface, Python and `tessil filter
  // --preset` offer the entry as a named preset.
  bool preset;
  std::span<const OutputMarker> markers;
  // Markers of tool-call markup this format replaces, removed when the entry
  // is applied over another.
  std::span<const std::string_view> removed_markers;
  // The mode an answer starts in.
  FilterMode initial_mode;
  // Trailing whitespace of the answer is dropped.
  bool right_trimmed;
  ReasoningForm reasoning;
  ToolCallSettings tool_calls;
  CitationForm citations;
};

// Every output format, presets first in the order of their methods.
std::span<const OutputFormat> output_formats() noexcept;
// The entry with exactly that id, or nullptr.
const OutputFormat* find_output_format(std::string_view id) noexcept;

}  // namespace tessil
