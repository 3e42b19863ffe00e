// An earlier answer's citations written back into its text as <co> tags; reading such tags is the filter's.
#include "prompt/conversation/citation_tags.hpp"

#include <algorithm>
#include <cstdint>

#include "unicode/utf8.hpp"

namespace tessil::prompt {

std::string closing_citation_tag(const FilterCitation& citation) {
  // Stable: sources of one index keep their order within the group.
  std::vector<const Source*> sources;
  sources.reserve(citation.sources.size());
  for (const auto& source : citation.sources) sources.push_back(&source);
  std::stable_sort(sources.begin(), sources.end(), [](const Source* a, const Source* b) {
    return a->tool_call_index < b->tool_call_index;
  });
  std::string tag = "</co: ";
  for (std::size_t i = 0; i < sources.size();) {
    if (i > 0) tag.push_back(',');
    const std::uint64_t index = sources[i]->tool_call_index;
    tag += std::to_string(index);
    tag += ":[";
    bool first_result = true;
    for (; i < sources.size() && sources[i]->tool_call_index == index; ++i) {
      for (const std::uint64_t result : sources[i]->tool_result_indices) {
        if (!first_result) tag.push_back(',');
        first_result = false;
        tag += std::to_string(result);
      }
    }
    tag.push_back(']');
  }
  tag.push_back('>');
  return tag;
}

namespace {

bool selected(const FilterCitation& c, CitationSelection selection) {
  switch (selection) {
    case CitationSelection::All: return true;
    case CitationSelection::ThinkingOnly: return c.is_thinking;
    case CitationSelection::AnswerOnly: return !c.is_thinking;
    case CitationSelection::None: return false;
  }
  return false;
}

struct TagEvent {
  std::uint64_t position;
  std::string text;
};

}  // namespace

std::string write_citation_tags(std::string_view text, const std::vector<FilterCitation>& citations,
                                CitationSelection selection) {
  std::vector<TagEvent> events;
  events.reserve(2 * citations.size());
  for (const auto& c : citations) {
    if (!selected(c, selection)) continue;
    events.push_back({c.start_index, "<co>"});
    events.push_back({c.end_index, closing_citation_tag(c)});
  }
  if (events.empty()) return std::string(text);
  // Stable: at a shared position, earlier citations' tags come first and a
  // citation's opening tag stays before its own closing tag.
  std::stable_sort(events.begin(), events.end(),
                   [](const TagEvent& a, const TagEvent& b) { return a.position < b.position; });

  std::string out;
  out.reserve(text.size() + events.size() * 16);
  std::uint64_t position = 0;  // in characters
  std::size_t offset = 0;      // the byte where character `position` starts
  std::size_t copied = 0;      // bytes of `text` already in `out`
  for (const TagEvent& event : events) {
    while (position < event.position && offset < text.size()) {
      utf8::next_char(text, offset);
      ++position;
    }
    if (position < event.position) break;  // past the end: this and all later tags
    out.append(text.substr(copied, offset - copied));
    copied = offset;
    out += event.text;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tessil::prompt
