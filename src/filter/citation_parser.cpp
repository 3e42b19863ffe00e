// Citation tags of grounded answers and reasoning: tags taken out, cited words kept, each pair a FilterCitation.
#include "filter/citation_parser.hpp"

#include <algorithm>
#include <string>

#include "filter/filter_state.hpp"
#include "tessil/log.hpp"
#include "unicode/utf8.hpp"

namespace tessil::filter {
namespace {

constexpr std::string_view kOpenBracket = "<co>";
constexpr std::string_view kOpenLegacy = "<co: ";
constexpr std::string_view kClose = "</co: ";

// Messages are only built when a sink is installed.
template <class MakeMessage>
void warn(MakeMessage&& make_message) {
  if (log::enabled()) log::warn(kCitationsLogTarget, make_message());
}

// Start of the longest proper, non-empty prefix of `tag` that ends `text`.
std::optional<std::size_t> partial_tag_at_end(std::string_view text, std::string_view tag) {
  const std::size_t longest = std::min(tag.size() - 1, text.size());
  for (std::size_t k = longest; k >= 1; --k) {
    if (text.substr(text.size() - k) == tag.substr(0, k)) return text.size() - k;
  }
  return std::nullopt;
}

// An optional single '+' and ASCII digits, fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Calls `piece` for each piece of `text` split on `sep` (n separators give
// n + 1 pieces, empty ones included).
template <class F>
void split_each(std::string_view text, char sep, F&& piece) {
  while (true) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) {
      piece(text);
      return;
    }
    piece(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
}

// "1,2": results of tool call 0; invalid entries (not trimmed) are skipped
// silently, and a list without any valid entry cites nothing.
std::vector<Source> parse_legacy_list(std::string_view list) {
  Source source;
  split_each(list, ',', [&](std::string_view piece) {
    if (auto index = parse_unsigned(piece)) source.tool_result_indices.push_back(*index);
  });
  if (source.tool_result_indices.empty()) return {};
  return {std::move(source)};
}

// "0:[1,2],1:[0]": one group per tool call. Only text closed by ']' forms a
// group; what follows the last ']' is ignored.
std::vector<Source> parse_bracket_list(std::string_view list) {
  std::vector<Source> sources;
  list = utf8::trim(list);
  std::vector<std::string_view> groups;
  split_each(list, ']', [&](std::string_view piece) { groups.push_back(piece); });
  groups.pop_back();
  for (std::string_view group : groups) {
    while (!group.empty() && group.front() == ',') group.remove_prefix(1);
    std::vector<std::string_view> parts;
    split_each(group, ':', [&](std::string_view piece) { parts.push_back(piece); });
    if (parts.size() != 2) {
      warn([&] { return "Invalid citation, not 2 elements after split on ':': len=" + std::to_string(parts.size()); });
      continue;
    }
    const auto tool_index = parse_unsigned(utf8::trim(parts[0]));
    if (!tool_index) {
      warn([] { return std::string("Invalid citation tool index"); });
      continue;
    }
    Source source;
    source.tool_call_index = *tool_index;
    std::string_view results = parts[1];
    // White space before '[' is not removed: "0: [1]" makes "[1" invalid.
    while (!results.empty() && results.front() == '[') results.remove_prefix(1);
    split_each(results, ',', [&](std::string_view piece) {
      if (auto index = parse_unsigned(utf8::trim(piece))) {
        source.tool_result_indices.push_back(*index);
      } else {
        warn([] { return std::string("Invalid citation result index"); });
      }
    });
    sources.push_back(std::move(source));
  }
  return sources;
}

// Fills document_ids from the lookup table; an index outside its row gives "".
void resolve_document_ids(const std::vector<std::vector<std::string>>& table, std::vector<Source>& sources) {
  if (table.empty()) return;
  for (Source& source : sources) {
    if (source.tool_call_index >= table.size()) continue;
    const auto& row = table[source.tool_call_index];
    source.document_ids.reserve(source.tool_result_indices.size());
    for (const std::uint64_t index : source.tool_result_indices) {
      source.document_ids.push_back(index < row.size() ? row[index] : std::string());
    }
  }
}

void count_content(FilterState& state, std::string_view text) {
  state.content_chars += utf8::count_chars(text);
  state.content_bytes += text.size();
}

enum class StepKind {
  Hold,      // nothing emitted, nothing consumed
  Text,      // text emitted; the rest of the text waits
  Citation,  // a citation completed; parsing goes on after its closing tag
};

struct Step {
  StepKind kind = StepKind::Hold;
  std::string content;
  std::optional<FilterCitation> citation;
  std::size_t consumed = 0;
};

Step emit_whole(FilterState& state, std::string_view text) {
  count_content(state, text);
  return Step{StepKind::Text, std::string(text), std::nullopt, text.size()};
}

// An open citation whose closing tag has not arrived. Unless the caller asked
// to hold such text (stream_non_grounded_answer), the text before the tag and
// the body known so far go out now; the buffer then restarts at the opening
// tag, and citation_stream_offset remembers how much of it is already out.
Step stream_open_citation(FilterState& state, std::string_view text, std::size_t open_start, std::size_t open_close,
                          const CitationTag& closing) {
  if (state.flags.stream_non_grounded_answer) return Step{};
  const std::string_view prefix = text.substr(0, open_start);
  count_content(state, prefix);  // the body is counted when the citation completes
  std::string content(prefix);
  auto& offset = state.citation_stream_offset;
  if (!offset || *offset < text.size()) {
    const std::size_t body_start = offset ? static_cast<std::size_t>(*offset) : open_close + 1;
    const std::size_t body_end = closing.start.value_or(text.size());
    // Only what was emitted counts as streamed: a partial closing tag held
    // back at the end may still turn out to be body text.
    offset = std::max(body_start, body_end) - open_start;
    if (body_start < body_end) content.append(text.substr(body_start, body_end - body_start));
  }
  if (content.empty()) return Step{};
  return Step{StepKind::Text, std::move(content), std::nullopt, open_start};
}

Step parse_one(FilterState& state, std::string_view text, FilterMode mode) {
  const std::size_t first_lt = text.find('<');
  if (first_lt == std::string_view::npos) return emit_whole(state, text);

  const bool bracket = state.flags.qrn3_citations;
  std::optional<std::size_t> open_start, open_close;
  if (bracket) {
    const std::size_t at = text.find(kOpenBracket, first_lt);
    if (at != std::string_view::npos) {
      open_start = at;
      open_close = at + kOpenBracket.size() - 1;
    } else {
      open_start = partial_tag_at_end(text, kOpenBracket);
    }
  } else {
    CitationTag open = find_citation_tag(text, kOpenLegacy, false);  // its list is not used
    open_start = open.start;
    open_close = open.close;
  }
  if (!open_start) return emit_whole(state, text);
  if (!open_close) return Step{};

  CitationTag closing = find_citation_tag(text, kClose, bracket);
  if (!closing.start || !closing.close) {
    return stream_open_citation(state, text, *open_start, *open_close, closing);
  }
  if (*closing.start < *open_close) {
    warn([&] {
      return "Invalid citation: text=" + std::string(text) + ", start_first_id=" + std::to_string(*open_start) +
             ", start_last_id=" + std::to_string(*closing.start);
    });
    return Step{};
  }

  const std::string_view prefix = text.substr(0, *open_start);
  const std::string_view body = text.substr(*open_close + 1, *closing.start - *open_close - 1);
  FilterCitation citation;
  citation.start_index = state.content_chars + utf8::count_chars(prefix);
  citation.end_index = citation.start_index + utf8::count_chars(body);
  count_content(state, prefix);
  count_content(state, body);
  Step step;
  step.kind = StepKind::Citation;
  if (const auto offset = state.citation_stream_offset) {
    // The body was partly streamed already: only the rest goes out now,
    // while the counters above hold the whole body.
    if (*offset < *closing.start) step.content.assign(text.substr(*offset, *closing.start - *offset));
    state.citation_stream_offset.reset();
  } else {
    step.content.reserve(prefix.size() + body.size());
    step.content.append(prefix).append(body);
  }
  resolve_document_ids(state.document_lookup, closing.sources);
  citation.text = std::string(body);
  citation.sources = std::move(closing.sources);
  citation.is_thinking = mode == FilterMode::Reasoning;
  step.citation = std::move(citation);
  step.consumed = *closing.close + 1;
  return step;
}

}  // namespace

CitationTag find_citation_tag(std::string_view text, std::string_view prefix, bool bracket_form) {
  CitationTag tag;
  const std::size_t start = text.find(prefix);
  if (start == std::string_view::npos) {
    tag.start = partial_tag_at_end(text, prefix);
    return tag;
  }
  tag.start = start;
  const std::size_t close = text.find('>', start + 1);
  if (close == std::string_view::npos) return tag;
  tag.close = close;
  const std::string_view list = text.substr(start + prefix.size(), close - start - prefix.size());
  tag.sources = bracket_form ? parse_bracket_list(list) : parse_legacy_list(list);
  return tag;
}

std::optional<std::size_t> parse_citations(FilterState& state, std::string_view text, FilterMode mode,
                                           FilterOutput& out) {
  // Ordinary prose has no tags: one scan, no intermediate copies.
  if (text.find('<') == std::string_view::npos) {
    count_content(state, text);
    out.content.append(text);
    return text.size();
  }
  // Each completed citation continues with the text after its closing tag;
  // a loop rather than recursion keeps the stack flat for long texts.
  std::size_t base = 0;
  bool emitted = false;
  while (true) {
    Step step = parse_one(state, text.substr(base), mode);
    if (step.kind == StepKind::Hold) {
      if (!emitted) return std::nullopt;
      return base;
    }
    emitted = true;
    out.content.append(step.content);
    if (step.citation) out.citations.push_back(std::move(*step.citation));
    base += step.consumed;
    if (step.kind == StepKind::Text) return base;
  }
}

}  // namespace tessil::filter
