// Parses kept by their text and environment: the process's small locked cache of recently used templates.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engines/jinja/jinja.hpp"

namespace tessil::jinja {
namespace {

// Most recently used first. Lookups compare sizes before texts, so a miss
// costs a few integer compares, and a hit one comparison of the text (well
// under a microsecond for a typical template), which happens under the
// lock: cheaper than handing the entry out and taking the lock a second
// time to mark it used.
class KeptTemplates {
 public:
  std::shared_ptr<const Template> find(std::string_view source, std::string_view name,
                                       const Environment& environment) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->matches(source, name, environment)) continue;
      std::rotate(entries_.begin(), it, it + 1);
      return entries_.front().parsed;
    }
    return nullptr;
  }

  void add(std::string_view source, std::string_view name, const Environment& environment,
           std::shared_ptr<const Template> parsed) {
    if (source.size() > kKeptTemplateBytes) return;
    std::lock_guard lock(mutex_);
    // Another thread may have parsed the same text meanwhile.
    for (const Entry& entry : entries_)
      if (entry.matches(source, name, environment)) return;
    entries_.insert(entries_.begin(), Entry{std::string(source), std::string(name), environment, std::move(parsed)});
    bytes_ += source.size();
    while (entries_.size() > kKeptTemplates || bytes_ > kKeptTotalBytes) {
      bytes_ -= entries_.back().text.size();
      entries_.pop_back();
    }
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    std::string text;
    std::string name;
    // The same text parses differently in another environment (and a
    // pinned clock is part of it), so both are part of the key.
    Environment environment;
    std::shared_ptr<const Template> parsed;

    bool matches(std::string_view source, std::string_view n, const Environment& env) const {
      return text.size() == source.size() && text == source && name == n && environment == env;
    }
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
};

KeptTemplates& kept_templates() {
  static KeptTemplates cache;
  return cache;
}

}  // namespace

Result<std::shared_ptr<const Template>, Error> parse_kept(std::string_view source, std::string_view name,
                                                          const Environment& environment) {
  if (auto kept = kept_templates().find(source, name, environment)) return kept;
  auto parsed = parse(source, name, environment);
  if (parsed) kept_templates().add(source, name, environment, *parsed);
  return parsed;
}

void clear_kept_templates() { kept_templates().clear(); }

bool template_kept(std::string_view source, std::string_view name, const Environment& environment) {
  return kept_templates().find(source, name, environment) != nullptr;
}

}  // namespace tessil::jinja
