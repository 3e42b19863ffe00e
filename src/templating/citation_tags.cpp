/*
 * Inserts citation markup into a text: each selected citation gets `<co>` at its start position
 * and a closing tag naming its sources at its end position, with positions counting UTF-8
 * characters rather than bytes. write_citation_tags gathers these tags as position events, sorts
 * them, then copies the text one character at a time and writes the tags due before each
 * character.
 */
#include "templating/citation_tags.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include "util/utf8.hpp"

namespace tessil::templating {

// Sources are grouped by tool call index in ascending order, and each group keeps its result
// indices in source order, repeats included. For example, sources (3,[4]), (0,[1]) and (3,[5])
// give `</co: 0:[1],3:[4,5]>`, and a citation with no sources gives `</co: >`.
std::string closing_citation_tag(const FilterCitation& citation) {
  std::map<std::uint64_t, std::vector<std::uint64_t>> groups;
  for (const auto& source : citation.sources) {
    auto& results = groups[source.tool_call_index];
    results.insert(results.end(), source.tool_result_indices.begin(),
                   source.tool_result_indices.end());
  }
  std::string tag = "</co: ";
  bool first_group = true;
  for (const auto& [index, results] : groups) {
    if (!first_group) tag.push_back(',');
    first_group = false;
    tag += std::to_string(index);
    tag += ":[";
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i) tag.push_back(',');
      tag += std::to_string(results[i]);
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
  std::size_t next_event = 0;
  std::uint64_t position = 0;
  std::size_t offset = 0;
  // With text "héllo" and a citation from 1 to 3, the tags land before "é" and before the second
  // "l". Tags at the text's length are written after the loop; tags beyond it are not written.
  while (offset < text.size()) {
    while (next_event < events.size() && events[next_event].position == position)
      out += events[next_event++].text;
    const std::size_t start = offset;
    utf8::next_char(text, offset);
    out.append(text.substr(start, offset - start));
    ++position;
  }
  while (next_event < events.size() && events[next_event].position == position)
    out += events[next_event++].text;
  return out;
}

}  // namespace tessil::templating
