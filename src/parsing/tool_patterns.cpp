#include "parsing/tool_patterns.hpp"

#include "util/utf8.hpp"

namespace tessil::parsing::patterns {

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
std::optional<Match> find_tag(std::string_view text, bool lead, bool closing, std::string_view name, bool attrs) {
  const std::size_t last_gt = text.rfind('>');
  if (last_gt == npos) return std::nullopt;
  for (std::size_t c = text.find('<'); c != npos && c < last_gt; c = text.find('<', c + 1)) {
    std::size_t i = c + 1;
    if (closing && !eat(text, i, "/")) continue;
    i = skip_white_space(text, i);
    if (!eat(text, i, name)) continue;
    const std::size_t after_name = i;
    i = skip_white_space(text, i);
    Match m;
    if (attrs) {
      if (i == after_name) continue;  // at least one white-space character
      // No ">" after the attributes' start: no later "<" can match either,
      // since every later candidate starts at or after this position.
      if (i > last_gt) return std::nullopt;
      const std::size_t gt = text.find('>', i);
      m.group = text.substr(i, gt - i);
      m.end = gt + 1;
    } else {
      if (i >= text.size() || text[i] != '>') continue;
      m.end = i + 1;
    }
    m.start = lead ? white_space_run_start(text, c) : c;
    return m;
  }
  return std::nullopt;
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

std::optional<Match> find_call_open(std::string_view text) { return find_tag(text, true, false, "vorl:tool_call", true); }
std::optional<Match> find_call_close(std::string_view text) { return find_tag(text, true, true, "vorl:tool_call", false); }
std::optional<Match> find_value_open(std::string_view text) { return find_tag(text, true, false, "vorl:value", true); }
std::optional<Match> find_value_close(std::string_view text) { return find_tag(text, true, true, "vorl:value", false); }
std::optional<Match> find_leaf_value_close(std::string_view text) {
  return find_tag(text, false, true, "vorl:value", false);
}

std::size_t find_unescaped_quote(std::string_view text) noexcept {
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' && backslashes % 2 == 0) return i;
    backslashes = text[i] == '\\' ? backslashes + 1 : 0;
  }
  return npos;
}

}  // namespace tessil::parsing::patterns
