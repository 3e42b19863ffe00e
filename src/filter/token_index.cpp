// TokenIndex: the first-byte table and scan that find special tokens and stops; what a match means is stream.cpp's.
#include "filter/token_index.hpp"

#include <algorithm>
#include <cstring>

#include "unicode/utf8.hpp"

namespace tessil::filter {

// Keys are sorted by text so the order of keys(), which matches refer to by index, does not depend
// on the hash map's iteration order; empty keys are never stored.
TokenIndex::TokenIndex(const std::unordered_map<std::string, FilterMode>& entries) {
  for (const auto& [text, kind] : entries) {
    if (!text.empty()) keys_.push_back(TokenKey{text, kind});
  }
  std::sort(keys_.begin(), keys_.end(), [](const TokenKey& a, const TokenKey& b) { return a.text < b.text; });

  // Indices are ordered by first byte, longer keys first within a byte, so at one offset the first
  // key that matches is the longest: "<|END|>" is tried before "<|END".
  std::vector<std::uint32_t> order(keys_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto first = [&](std::uint32_t i) { return static_cast<unsigned char>(keys_[i].text[0]); };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (first(a) != first(b)) return first(a) < first(b);
    return keys_[a].text.size() > keys_[b].text.size();
  });
  candidates_ = order;
  std::size_t at = 0;
  // Bytes are walked in ascending order, so bucket b ends exactly where bucket b + 1 begins;
  // first_byte_ marks the non-empty buckets.
  for (std::size_t b = 0; b < 256; ++b) {
    bucket_begin_[b] = static_cast<std::uint32_t>(at);
    while (at < candidates_.size() && first(candidates_[at]) == b) ++at;
    first_byte_[b] = bucket_begin_[b] != at;
  }
  bucket_begin_[256] = static_cast<std::uint32_t>(at);
}

TokenIndex::Scan TokenIndex::find(std::string_view text, std::size_t from) const noexcept {
  Scan scan;
  const std::size_t n = text.size();
  scan.resume = n;
  const char* data = text.data();
  for (std::size_t p = std::min(from, n); p < n; ++p) {
    const auto b = static_cast<unsigned char>(data[p]);
    if (!first_byte_[b]) continue;
    const std::size_t avail = n - p;
    for (std::uint32_t c = bucket_begin_[b]; c < bucket_begin_[b + 1]; ++c) {
      const std::string& key = keys_[candidates_[c]].text;
      if (key.size() <= avail) {
        if (std::memcmp(data + p, key.data(), key.size()) == 0) {
          scan.match = Match{p, candidates_[c]};
          return scan;
        }
      } else if (std::memcmp(data + p, key.data(), avail) == 0) {
        // The key may still complete when the text grows.
        scan.resume = std::min(scan.resume, p);
        // resume falls back to the earliest such offset regardless; partial is set only when the
        // matched prefix ends on a whole character of the key, so text ending in "<|EN" against
        // "<|END|>" sets both.
        if (utf8::is_char_boundary(key, avail)) scan.partial = true;
      }
    }
  }
  return scan;
}

}  // namespace tessil::filter
