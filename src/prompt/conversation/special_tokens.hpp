// Escaping of special tokens in caller text.
//
// Callers may ask for tokens such as "<|END_OF_TURN_TOKEN|>" inside user
// text to be replaced, so that a user cannot forge turn boundaries. Pairs are
// applied in ascending byte order of the token; each pair rewrites the output
// of the previous one.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/render.hpp"

namespace tessil::prompt {

class SpecialTokenEscaper {
 public:
  explicit SpecialTokenEscaper(const EscapedSpecialTokens& tokens);
  // Lets SpecialTokenEscaper({{"<|T|>", "[T]"}}) name its pairs directly.
  explicit SpecialTokenEscaper(
      std::initializer_list<std::pair<const std::string, std::string>> pairs)
      : SpecialTokenEscaper(EscapedSpecialTokens(pairs)) {}

  bool empty() const noexcept { return pairs_.empty(); }

  // Every non-overlapping occurrence of each token, left to right, replaced.
  // An empty token matches at every character boundary: its replacement goes
  // before every character and once at the end.
  std::string apply(std::string_view text) const;

  // A copy of `value` in which every object key and every string, at any
  // depth, has been escaped.
  Json apply_deep(const Json& value) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace tessil::prompt
