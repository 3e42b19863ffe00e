// Multi-key search for the filter's special tokens and stop sequences.
//
// One pass over the text finds the earliest complete occurrence of any key,
// or reports that the text ends with the beginning of a key. Keys are grouped
// by first byte, so bytes that start no key cost one table lookup. The scan
// can start part-way into the text: the caller remembers where the previous
// scan of the same (grown) text may resume, which keeps a stream's total
// search cost linear in its length however long the text waits unconsumed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tessil/filter_types.hpp"

namespace tessil::filter {

struct TokenKey {
  std::string text;
  FilterMode kind;
};

class TokenIndex {
 public:
  struct Match {
    std::size_t pos;  // byte offset of the occurrence
    std::size_t key;  // index into keys()
  };
  struct Scan {
    std::optional<Match> match;
    // No key occurs, and the text ends with a proper prefix of a key that
    // ends on one of the key's character boundaries.
    bool partial = false;
    // Without a match: every offset below this starts no key however the
    // text grows at its end, so the next scan of the grown text may start here.
    std::size_t resume = 0;
  };

  // Empty keys are skipped: an empty key would occur everywhere.
  explicit TokenIndex(const std::unordered_map<std::string, FilterMode>& entries = {});

  // Earliest occurrence at or after `from`. On a tie (one key is a prefix of
  // another at the same offset) the longest key wins, so "<|END|>" is not
  // taken for "<|END" when both are keys.
  Scan find(std::string_view text, std::size_t from) const noexcept;

  const std::vector<TokenKey>& keys() const noexcept { return keys_; }
  bool empty() const noexcept { return keys_.empty(); }

 private:
  std::vector<TokenKey> keys_;  // sorted by text, for a stable key order
  // candidates_[bucket_begin_[b] .. bucket_begin_[b + 1]) are the keys whose
  // first byte is b, longest first.
  std::array<std::uint32_t, 257> bucket_begin_{};
  std::vector<std::uint32_t> candidates_;
  std::array<bool, 256> first_byte_{};
};

}  // namespace tessil::filter
