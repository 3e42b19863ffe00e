// Objects that repeat a key: found, and merged to first position and last value.
#include "json/json_keys.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessil::json {

bool has_repeated_key(const Json::object_t& members) {
  // Objects in requests are small: comparing pairs beats sorting there.
  if (members.size() <= 16) {
    for (auto later = members.begin(); later != members.end(); ++later)
      for (auto earlier = members.begin(); earlier != later; ++earlier)
        if (earlier->first == later->first) return true;
    return false;
  }
  std::vector<std::string_view> keys;
  keys.reserve(members.size());
  for (const auto& entry : members) keys.emplace_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

void merge_repeated_keys(Json::object_t& members) {
  Json::object_t merged;
  merged.reserve(members.size());
  std::unordered_map<std::string_view, std::size_t> position;  // views of keys in `members`
  position.reserve(members.size());
  for (auto& entry : members) {
    const auto [found, fresh] = position.try_emplace(entry.first, merged.size());
    if (fresh) {
      merged.emplace_back(entry.first, std::move(entry.second));
    } else {
      (merged.begin() + static_cast<std::ptrdiff_t>(found->second))->second = std::move(entry.second);
    }
  }
  members.swap(merged);
}

}  // namespace tessil::json
