// The output-format table (tessil/output_formats.hpp): every way of marking
// up an answer the filter reads, as data. The presets apply these entries.
#include "tessil/output_formats.hpp"

#include <array>

namespace tessil {
namespace {

using M = FilterMode;

// Each action or vorl tag serves twice, as a marker in one family's table and as removed markup in
// another's (kVorlMarkup, kActionMarkup), so both uses take their spelling from one constant.
constexpr std::string_view kStartAction = "<|START_ACTION|>";
constexpr std::string_view kEndAction = "<|END_ACTION|>";
constexpr std::string_view kVorlOpen = "<vorl:tool_calls>";
constexpr std::string_view kVorlClose = "</vorl:tool_calls>";

// Opening tags switch to their mode and closing tags to Ignore, except that <|END_THINKING|> leads
// into GroundedAnswer: in "<|START_THINKING|>x<|END_THINKING|>y", x is reasoning and y is answer
// text without any response marker.
constexpr OutputMarker kQrn3Markers[] = {
    {"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore},
    {"<|START_THINKING|>", M::Reasoning},      {"<|END_THINKING|>", M::GroundedAnswer},
    {kStartAction, M::ToolAction},            {kEndAction, M::Ignore},
};
// Quorin 4 adds text markers around the answer; the response markers of
// Quorin 3 are still read.
constexpr OutputMarker kQrn4Markers[] = {
    {"<|START_TEXT|>", M::GroundedAnswer},     {"<|END_TEXT|>", M::Ignore},
    {"<|START_THINKING|>", M::Reasoning},      {"<|END_THINKING|>", M::GroundedAnswer},
    {kStartAction, M::ToolAction},            {kEndAction, M::Ignore},
    {"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore},
};
// Quorin 5 marks tool calls with the vorl tags instead of the action tags, and the action tags
// move to its removed markup.
constexpr OutputMarker kQrn5Markers[] = {
    {"<|START_TEXT|>", M::GroundedAnswer},     {"<|END_TEXT|>", M::Ignore},
    {"<|START_THINKING|>", M::Reasoning},      {"<|END_THINKING|>", M::GroundedAnswer},
    {kVorlOpen, M::ToolAction},               {kVorlClose, M::Ignore},
    {"<|START_RESPONSE|>", M::GroundedAnswer}, {"<|END_RESPONSE|>", M::Ignore},
};
// Once an answer mode is current, the engine keeps a later "Answer:" as text instead of switching,
// while "Grounded answer:" still switches.
constexpr OutputMarker kRagMarkers[] = {
    {"Grounded answer:", M::GroundedAnswer},
    {"Answer:", M::NonGroundedAnswer},
};
// Plan and Reflection both lead into Reasoning; the document lists lead into Ignore, whose text is
// dropped rather than emitted.
constexpr OutputMarker kMultiHopMarkers[] = {
    {"Grounded answer:", M::GroundedAnswer}, {"Answer:", M::NonGroundedAnswer},
    {"Plan:", M::Reasoning},                 {"Reflection:", M::Reasoning},
    {"Action:", M::ToolAction},              {"Relevant Documents:", M::Ignore},
    {"Cited Documents:", M::Ignore},
};
// Both separators lead to NextSearchQuery, which the engine turns into SearchQuery, advancing the
// query index only once the current query got text: "Search: a|||\n b" yields "a" at index 0 and
// "b" at index 1, the newline adding no empty query.
constexpr OutputMarker kSearchQueryMarkers[] = {
    {"Search:", M::SearchQuery},
    {"|||", M::NextSearchQuery},
    {"\n", M::NextSearchQuery},
};

// Each Quorin family lists the other family's tool-call tags as removed markup: qrn3 and qrn4 take
// kVorlMarkup, the qrn5 variants kActionMarkup.
constexpr std::string_view kVorlMarkup[] = {kVorlOpen, kVorlClose};
constexpr std::string_view kActionMarkup[] = {kStartAction, kEndAction};

// qrn3 and qrn4 share the JSON action settings; the qrn5 preset nests XML values and leaves their
// text undecoded, and members not named keep their defaults.
constexpr ToolCallSettings kJsonActions{.shape = ToolCallShape::JsonActions, .stream = true, .expect_id = true};
constexpr ToolCallSettings kVorlNested{
    .shape = ToolCallShape::Vorl, .stream = true, .expect_id = true, .nested_xml = true, .decode_xml_text = false};

// Every Quorin format is right-trimmed and reads marked reasoning and Quorin citation tags; only
// the identity, preset flag, marker tables, starting mode and tool-call settings differ.
constexpr OutputFormat quorin(std::string_view id, std::string_view description, bool preset,
                              std::span<const OutputMarker> markers, std::span<const std::string_view> removed,
                              FilterMode initial, ToolCallSettings tool_calls) {
  return {.id = id, .description = description, .preset = preset, .markers = markers,
          .removed_markers = removed, .initial_mode = initial, .right_trimmed = true,
          .reasoning = ReasoningForm::Marked, .tool_calls = tool_calls, .citations = CitationForm::QuorinTags};
}

// The plain-text heading formats start outside any answer and say nothing
// about reasoning markers, tool calls or citations beyond their headings.
constexpr OutputFormat headings(std::string_view id, std::string_view description,
                                std::span<const OutputMarker> markers) {
  return {.id = id, .description = description, .preset = true, .markers = markers, .removed_markers = {},
          .initial_mode = M::Ignore, .right_trimmed = true, .reasoning = ReasoningForm::Keep,
          .tool_calls = {}, .citations = CitationForm::Keep};
}

// The presets come first, in the order of FilterOptions' methods.
constexpr std::array kOutputFormats{
    quorin("qrn3", "Quorin 3 answers (render_qrn3, every template)", true, kQrn3Markers, kVorlMarkup,
           M::GroundedAnswer, kJsonActions),
    quorin("qrn4", "Quorin 4 answers (render_qrn4, every template)", true, kQrn4Markers, kVorlMarkup, M::Reasoning,
           kJsonActions),
    quorin("qrn5", "Quorin 5 answers with nested value tags (render_qrn5, template qrn5)", true, kQrn5Markers,
           kActionMarkup, M::Reasoning, kVorlNested),
    headings("rag", "plain-text answers under \"Grounded answer:\" / \"Answer:\" headings", kRagMarkers),
    headings("multi-hop", "plain-text plans, reflections, actions and answers under headings", kMultiHopMarkers),
    headings("search-query", "search queries after \"Search:\", separated by \"|||\" or lines",
             kSearchQueryMarkers),
    // The Quorin 5 templates that escape parameter values instead of nesting
    // them: the model writes flat text, entity-encoded under qrn5-strict.
    quorin("qrn5-no-escape", "Quorin 5 answers with flat parameter text (template qrn5-no-escape)", false,
           kQrn5Markers, kActionMarkup, M::Reasoning,
           {.shape = ToolCallShape::Vorl, .stream = true, .expect_id = true, .nested_xml = false,
            .decode_xml_text = false}),
    quorin("qrn5-strict", "Quorin 5 answers with entity-encoded parameter text (template qrn5-strict)", false,
           kQrn5Markers, kActionMarkup, M::Reasoning,
           {.shape = ToolCallShape::Vorl, .stream = true, .expect_id = true, .nested_xml = false,
            .decode_xml_text = true}),
};

}  // namespace

std::span<const OutputFormat> output_formats() noexcept { return kOutputFormats; }

// Linear search by exact id, first match wins; the table's ids are distinct, so "qrn5" finds the
// preset and never qrn5-strict, and an id not in the table yields nullptr.
const OutputFormat* find_output_format(std::string_view id) noexcept {
  for (const OutputFormat& f : kOutputFormats)
    if (f.id == id) return &f;
  return nullptr;
}

}  // namespace tessil
