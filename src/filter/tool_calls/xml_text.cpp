#include "filter/tool_calls/xml_text.hpp"

#include <algorithm>
#include <array>

#include "json/json_text.hpp"

namespace tessil::filter::xml_text {

namespace {

constexpr std::array<std::string_view, 5> kEntities = {"&lt;", "&gt;", "&quot;", "&apos;", "&amp;"};
constexpr std::array<std::string_view, 5> kReplacements = {"<", ">", "\"", "'", "&"};

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t p = text.find(from); p != std::string_view::npos; p = text.find(from, start)) {
    out.append(text.substr(start, p - start));
    out.append(to);
    start = p + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::optional<std::string_view> find_attribute(std::string_view attributes, std::string_view name) {
  // Attributes are read one after another (name, "=", quoted value), so a
  // name only matches a whole attribute name, never text inside a value or
  // the tail of a longer name.
  constexpr std::string_view blanks = " \t\r\n";
  std::size_t pos = 0;
  while (true) {
    pos = attributes.find_first_not_of(blanks, pos);
    if (pos == std::string_view::npos) return std::nullopt;
    const std::size_t name_end = std::min(attributes.find_first_of(" \t\r\n=", pos), attributes.size());
    const std::string_view attr_name = attributes.substr(pos, name_end - pos);
    pos = attributes.find_first_not_of(blanks, name_end);
    if (pos == std::string_view::npos) return std::nullopt;
    if (attributes[pos] != '=') {
      if (attr_name.empty()) return std::nullopt;  // a stray "=" cannot start a name
      continue;                                   // a bare name without a value
    }
    pos = attributes.find_first_not_of(blanks, pos + 1);
    if (pos == std::string_view::npos) return std::nullopt;
    const char quote = attributes[pos];
    if (quote != '"' && quote != '\'') return std::nullopt;  // unquoted: the rest cannot be told apart
    const std::size_t close = attributes.find(quote, pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (attr_name == name) return attributes.substr(pos + 1, close - pos - 1);
    pos = close + 1;
  }
}

std::string decode_xml_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // Sequential passes: "&amp;" goes last so that "&amp;lt;" becomes "&lt;",
  // not "<".
  std::string out(text);
  for (std::size_t i = 0; i < kEntities.size(); ++i) out = replace_all(out, kEntities[i], kReplacements[i]);
  return out;
}

std::string json_escape(std::string_view text) { return json::json_escape_inner(text); }

std::size_t split_entity_tail(std::string_view body, bool closing_tag_found) {
  if (closing_tag_found) return 0;
  const std::size_t amp = body.rfind('&');
  if (amp == std::string_view::npos) return 0;
  const std::string_view tail = body.substr(amp);
  if (tail.find(';') != std::string_view::npos) return 0;
  const bool may_complete = std::any_of(kEntities.begin(), kEntities.end(), [&](std::string_view e) {
    return tail.size() < e.size() && e.substr(0, tail.size()) == tail;
  });
  return may_complete ? tail.size() : 0;
}

std::optional<std::size_t> partial_tag_start(std::string_view text, std::string_view tag) {
  if (tag.size() < 2) return std::nullopt;
  for (std::size_t k = std::min(tag.size() - 1, text.size()); k >= 1; --k) {
    if (text.substr(text.size() - k) == tag.substr(0, k)) return text.size() - k;
  }
  return std::nullopt;
}

}  // namespace tessil::filter::xml_text
