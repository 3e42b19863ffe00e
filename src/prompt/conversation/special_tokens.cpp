// SpecialTokenEscaper: caller-chosen special tokens replaced in text, and in every string and key of a JSON value.
#include "prompt/conversation/special_tokens.hpp"

#include "unicode/utf8.hpp"

namespace tessil::prompt {
namespace {

void replace_all(std::string& text, std::string_view token, std::string_view replacement) {
  if (token.empty()) {
    std::string out;
    out.reserve(text.size() + (text.size() + 1) * replacement.size());
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t start = i;
      utf8::next_char(text, i);
      out.append(replacement);
      out.append(text, start, i - start);
    }
    out.append(replacement);
    text = std::move(out);
    return;
  }
  std::size_t found = text.find(token);
  if (found == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (found != std::string::npos) {
    out.append(text, from, found - from);
    out.append(replacement);
    from = found + token.size();
    found = text.find(token, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

SpecialTokenEscaper::SpecialTokenEscaper(const EscapedSpecialTokens& tokens)
    : pairs_(tokens.begin(), tokens.end()) {}

std::string SpecialTokenEscaper::apply(std::string_view text) const {
  std::string out(text);
  for (const auto& [token, replacement] : pairs_) replace_all(out, token, replacement);
  return out;
}

Json SpecialTokenEscaper::apply_deep(const Json& value) const {
  if (pairs_.empty()) return value;
  switch (value.type()) {
    case Json::value_t::string: return apply(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(value.size());
      for (const auto& e : value) out.push_back(apply_deep(e));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      // Reserved: growing an ordered object copies its entries, values included.
      out.get_ref<Json::object_t&>().reserve(value.size());
      // Two keys may escape to the same text; the later value then wins,
      // as it would for a repeated key in JSON text.
      for (auto it = value.begin(); it != value.end(); ++it)
        out[apply(it.key())] = apply_deep(it.value());
      return out;
    }
    default: return value;
  }
}

}  // namespace tessil::prompt
