// Whole-output operations of the filter: a complete output in one call, and
// the per-token classification of answer text.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "filter/stream.hpp"
#include "filter/filter_state.hpp"
#include "filter/result_fold.hpp"
#include "tessil/filter.hpp"

namespace tessil {

namespace {

// Cuts `text` into writes that each end with a complete key (special token
// or stop), the last one holding the rest. Each key's next occurrence is
// remembered and only searched again once the cut position passes it, so the
// whole text is searched about once per key.
class KeyCutter {
 public:
  KeyCutter(std::string_view text, std::vector<std::string_view> keys) : text_(text) {
    // An empty key would cut nothing and never advance; the engine deals
    // with empty stops itself.
    for (const auto key : keys)
      if (!key.empty()) keys_.push_back({key, 0, false});
  }

  // End (exclusive) of the next write starting at `pos`.
  std::size_t next_cut(std::size_t pos) {
    std::size_t best_start = std::string_view::npos;
    std::size_t best_end = text_.size();
    for (auto& k : keys_) {
      if (!k.searched || (k.next != std::string_view::npos && k.next < pos)) {
        k.next = text_.find(k.key, pos);
        k.searched = true;
      }
      if (k.next == std::string_view::npos) continue;
      const std::size_t end = k.next + k.key.size();
      // Earliest occurrence; at the same position the longest key, so that a
      // token is never cut in front of its own tail.
      if (best_start == std::string_view::npos || k.next < best_start ||
          (k.next == best_start && end > best_end)) {
        best_start = k.next;
        best_end = end;
      }
    }
    return best_end;
  }

 private:
  struct Key {
    std::string_view key;
    std::size_t next;
    bool searched;
  };
  std::string_view text_;
  std::vector<Key> keys_;
};

}  // namespace

FilterAggregatedResult Filter::process_full(const std::vector<std::string>& token_strings) {
  std::vector<filter::FilterOutput> items;
  for (const auto& token : token_strings) filter::stream_write(*state_, token, items);
  filter::stream_flush(*state_, items);
  return filter::aggregate(std::move(items));
}

FilterAggregatedResult Filter::process_full_text(std::string_view text) {
  std::vector<filter::FilterOutput> items;
  if (!text.empty() && !state_->stopped) {
    KeyCutter cutter(text, filter::stream_keys(*state_));
    std::size_t pos = 0;
    while (pos < text.size() && !state_->stopped) {
      const std::size_t end = cutter.next_cut(pos);
      filter::stream_write(*state_, text.substr(pos, end - pos), items);
      pos = end;
    }
  }
  filter::stream_flush(*state_, items);
  return filter::aggregate(std::move(items));
}

std::vector<bool> Filter::classify_content_chunks(const std::vector<std::string>& token_strings) {
  std::vector<bool> produced_content;
  produced_content.reserve(token_strings.size());
  for (const auto& token : token_strings) {
    std::vector<filter::FilterOutput> items;
    filter::stream_write(*state_, token, items);
    produced_content.push_back(filter::aggregate(std::move(items)).content.has_value());
  }
  return produced_content;
}

}  // namespace tessil
