// Hand-written matchers for the fixed key and tag patterns of the tool-call parsers; they keep no state.
#include "filter/tool_calls/tool_patterns.hpp"

#include "unicode/utf8.hpp"

namespace tessil::filter::patterns {

namespace {

constexpr auto npos = std::string_view::npos;

// Start of the run of White_Space characters that ends at `end`.
std::size_t white_space_run_start(std::string_view text, std::size_t end) noexcept {
  while (end > 0) {
    std::size_t before = end;
    if (!utf8::is_white_space(utf8::prev_char(text, before))) break;
    end = before;
  }
  return end;
}

bool eat(std::string_view text, std::size_t& pos, std::string_view literal) noexcept {
  if (text.substr(pos).substr(0, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

// `"key":\s*` followed by `tail` (a run of literal/white-space checks done by
// the caller). Returns the position after `"key":\s*`, trying every
// occurrence of the key from the left.
template <typename Rest>
std::optional<Match> find_key(std::string_view text, std::string_view key, Rest rest) {
  for (std::size_t p = text.find(key); p != npos; p = text.find(key, p + 1)) {
    std::size_t i = skip_white_space(text, p + key.size());
    if (auto end = rest(i)) return Match{p, *end, {}};
  }
  return std::nullopt;
}

// The vorl tag patterns: optional leading white space (`lead`), "<", an
// optional "/", white space, the tag name, then either white space plus
// attributes up to ">" (`attrs`) or white space and ">".
struct TagPattern {
  bool lead;
  bool closing;
  std::string_view name;
  bool attrs;
};

constexpr TagPattern kCallOpen{true, false, "vorl:tool_call", true};
constexpr TagPattern kCallClose{true, true, "vorl:tool_call", false};
constexpr TagPattern kValueOpen{true, false, "vorl:value", true};
constexpr TagPattern kValueClose{true, true, "vorl:value", false};

enum class TagResult { Match, NoMatch, NoneLater };

// Tries `p` with its "<" at `c`. NoneLater: no "<" at or after `c` can match
// this pattern (its attributes would run past the last ">").
TagResult tag_at(std::string_view text, std::size_t c, std::size_t last_gt, const TagPattern& p, Match& m) {
  std::size_t i = c + 1;
  if (p.closing && !eat(text, i, "/")) return TagResult::NoMatch;
  i = skip_white_space(text, i);
  if (!eat(text, i, p.name)) return TagResult::NoMatch;
  const std::size_t after_name = i;
  i = skip_white_space(text, i);
  if (p.attrs) {
    if (i == after_name) return TagResult::NoMatch;  // at least one white-space character
    if (i > last_gt) return TagResult::NoneLater;
    const std::size_t gt = text.find('>', i);
    m.group = text.substr(i, gt - i);
    m.end = gt + 1;
  } else {
    if (i >= text.size() || text[i] != '>') return TagResult::NoMatch;
    m.group = {};
    m.end = i + 1;
  }
  m.start = p.lead ? white_space_run_start(text, c) : c;
  return TagResult::Match;
}

// The leftmost match of either pattern, decided by the position of its "<"
// (a match's leading white space never reaches back over an earlier match,
// which ends in a non-white-space ">"). `which` tells which pattern matched.
// One pass over the text, so callers that look for "whichever tag comes
// first" stay linear.
std::optional<Match> find_first_tag(std::string_view text, const TagPattern& a, const TagPattern* b, int* which) {
  const std::size_t last_gt = text.rfind('>');
  if (last_gt == npos) return std::nullopt;
  bool a_live = true, b_live = b != nullptr;
  for (std::size_t c = text.find('<'); c != npos && c < last_gt && (a_live || b_live); c = text.find('<', c + 1)) {
    Match m;
    if (a_live) {
      const TagResult r = tag_at(text, c, last_gt, a, m);
      if (r == TagResult::Match) {
        if (which) *which = 0;
        return m;
      }
      if (r == TagResult::NoneLater) a_live = false;
    }
    if (b_live) {
      const TagResult r = tag_at(text, c, last_gt, *b, m);
      if (r == TagResult::Match) {
        if (which) *which = 1;
        return m;
      }
      if (r == TagResult::NoneLater) b_live = false;
    }
  }
  return std::nullopt;
}

std::optional<Match> find_tag(std::string_view text, const TagPattern& p) {
  return find_first_tag(text, p, nullptr, nullptr);
}

}  // namespace

std::size_t skip_white_space(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!utf8::is_white_space(utf8::next_char(text, next))) break;
    pos = next;
  }
  return pos;
}

std::optional<Match> find_tool_call_id_key(std::string_view text) {
  constexpr std::string_view key = "\"tool_call";
  for (std::size_t p = text.find(key); p != npos; p = text.find(key, p + 1)) {
    std::size_t i = p + key.size();
    if (!eat(text, i, "_id\":") && !eat(text, i, "\":")) continue;
    i = skip_white_space(text, i);
    if (eat(text, i, "\"")) return Match{p, i, {}};
  }
  return std::nullopt;
}

std::optional<Match> find_tool_name_key(std::string_view text) {
  return find_key(text, "\"tool_name\":", [&](std::size_t i) -> std::optional<std::size_t> {
    if (eat(text, i, "\"")) return i;
    return std::nullopt;
  });
}

std::optional<Match> find_parameters_object(std::string_view text) {
  return find_key(text, "\"parameters\":", [&](std::size_t i) -> std::optional<std::size_t> {
    if (!eat(text, i, "{")) return std::nullopt;
    i = skip_white_space(text, i);
    if (eat(text, i, "\"")) return i;
    return std::nullopt;
  });
}

std::optional<Match> find_raw_parameters(std::string_view text) {
  return find_key(text, "\"parameters\":", [](std::size_t i) -> std::optional<std::size_t> { return i; });
}

std::optional<Match> find_param_colon(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == npos) return std::nullopt;
  return Match{white_space_run_start(text, colon), skip_white_space(text, colon + 1), {}};
}

std::optional<Match> find_call_open(std::string_view text) { return find_tag(text, kCallOpen); }
std::optional<Match> find_call_close(std::string_view text) { return find_tag(text, kCallClose); }
std::optional<Match> find_value_open(std::string_view text) { return find_tag(text, kValueOpen); }
std::optional<Match> find_value_close(std::string_view text) { return find_tag(text, kValueClose); }

std::optional<TagChoice> find_value_open_or_call_close(std::string_view text) {
  int which = 0;
  auto m = find_first_tag(text, kValueOpen, &kCallClose, &which);
  if (!m) return std::nullopt;
  return TagChoice{*m, which == 0};
}

std::optional<TagChoice> find_value_open_or_value_close(std::string_view text) {
  int which = 0;
  auto m = find_first_tag(text, kValueOpen, &kValueClose, &which);
  if (!m) return std::nullopt;
  return TagChoice{*m, which == 0};
}

std::optional<Match> find_leaf_value_close(std::string_view text) {
  return find_tag(text, TagPattern{false, true, "vorl:value", false});
}

std::size_t find_unescaped_quote(std::string_view text) noexcept {
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' && backslashes % 2 == 0) return i;
    backslashes = text[i] == '\\' ? backslashes + 1 : 0;
  }
  return npos;
}

}  // namespace tessil::filter::patterns
