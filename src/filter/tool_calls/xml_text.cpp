// Text helpers of the vorl parsers: attributes, the five XML entities, JSON escaping, partial tags.
#include "filter/tool_calls/xml_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>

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
  // the tail of a longer name. One forward pass; values are skipped with
  // memchr.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const char* p = attributes.data();
  const char* const end = p + attributes.size();
  const auto skip_blanks = [&] {
    while (p != end && blank(*p)) ++p;
    return p != end;
  };
  while (skip_blanks()) {
    const char* const name_begin = p;
    while (p != end && !blank(*p) && *p != '=') ++p;
    const std::string_view attribute_name(name_begin, static_cast<std::size_t>(p - name_begin));
    if (p == end) return std::nullopt;
    if (*p != '=') continue;  // a bare name without a value
    ++p;
    // Only name="value" is an attribute: the model writes no other form, and
    // single quotes or blanks around "=" are not read as values. Past such a
    // form the rest cannot be told apart.
    if (p == end || *p != '"') return std::nullopt;
    const char* const value = ++p;
    const void* close = std::memchr(value, '"', static_cast<std::size_t>(end - value));
    if (close == nullptr) return std::nullopt;
    const char* const value_end = static_cast<const char*>(close);
    if (attribute_name == name) return std::string_view(value, static_cast<std::size_t>(value_end - value));
    p = value_end + 1;
  }
  return std::nullopt;
}

std::string decode_xml_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // Sequential passes: "&amp;" goes last so that "&amp;lt;" becomes "&lt;",
  // not "<".
  std::string out(text);
  for (std::size_t i = 0; i < kEntities.size(); ++i) out = replace_all(out, kEntities[i], kReplacements[i]);
  return out;
}

std::string body_text(std::string_view body, bool closed, bool decode, std::size_t& held) {
  if (!decode) {
    held = 0;
    return std::string(body);
  }
  held = split_entity_tail(body, closed);
  return decode_xml_entities(body.substr(0, body.size() - held));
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
