// aggregate: one call's FilterOutput items folded into the FilterAggregatedResult the caller gets.
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "filter/result_fold.hpp"

namespace tessil::filter {
namespace {

void append_text(std::optional<std::string>& target, std::string&& text) {
  if (!target) {
    target = std::move(text);
  } else {
    target->append(text);
  }
}

// Entries by tool-call index. Fragments of one call arrive together and calls
// arrive in index order, so almost every lookup is the newest entry or a new
// one behind it, and the entries stay sorted. Only when an index arrives out
// of order does a hash index over all entries get built and kept, so the
// fold stays linear in the number of fragments either way.
class CallTable {
 public:
  explicit CallTable(std::vector<AccumulatedToolCall>& calls) : calls_(calls) {}

  AccumulatedToolCall& entry_for(std::uint64_t index) {
    if (!calls_.empty() && calls_.back().index == index) return calls_.back();
    if (!by_index_ && (calls_.empty() || calls_.back().index < index)) return append(index);
    return entry_out_of_order(index);
  }

  bool sorted() const { return !by_index_; }

 private:
  // Kept out of line: the usual fold never gets here.
  [[gnu::noinline]] AccumulatedToolCall& entry_out_of_order(std::uint64_t index) {
    if (!by_index_) {
      // Sorted so far: an earlier call may be found by bisection.
      const auto it = std::lower_bound(calls_.begin(), calls_.end(), index,
                                       [](const AccumulatedToolCall& c, std::uint64_t i) { return c.index < i; });
      if (it != calls_.end() && it->index == index) return *it;
      by_index_ = std::make_unique<std::unordered_map<std::uint64_t, std::size_t>>();
      for (std::size_t i = 0; i < calls_.size(); ++i) by_index_->emplace(calls_[i].index, i);
    }
    const auto found = by_index_->find(index);
    if (found != by_index_->end()) return calls_[found->second];
    return append(index);
  }

  AccumulatedToolCall& append(std::uint64_t index) {
    if (by_index_) by_index_->emplace(index, calls_.size());
    AccumulatedToolCall& call = calls_.emplace_back();
    call.index = index;
    return call;
  }

  std::vector<AccumulatedToolCall>& calls_;
  std::unique_ptr<std::unordered_map<std::uint64_t, std::size_t>> by_index_;
};

void merge_tool_call(CallTable& table, ToolCallDelta&& delta) {
  AccumulatedToolCall& call = table.entry_for(delta.index);
  if (!delta.id.empty()) call.id = std::move(delta.id);
  if (!delta.name.empty()) call.name = std::move(delta.name);
  call.arguments.append(delta.arguments);
  if (!delta.param) return;
  // Only the last parameter is compared: a, b, a stay three elements.
  auto& params = call.processed_params;
  if (!params.empty() && params.back().name == delta.param->name) {
    params.back().value_delta.append(delta.param->value_delta);
  } else {
    params.push_back(std::move(*delta.param));
  }
}

}  // namespace

FilterAggregatedResult aggregate(std::vector<FilterOutput>&& outputs) {
  FilterAggregatedResult result;
  CallTable table(result.tool_calls);
  for (FilterOutput& item : outputs) {
    if (!item.content.empty()) {
      append_text(item.is_reasoning ? result.reasoning : result.content, std::move(item.content));
    }
    for (FilterCitation& citation : item.citations) result.citations.push_back(std::move(citation));
    if (item.tool_call) merge_tool_call(table, std::move(*item.tool_call));
    if (item.search_query) result.search_queries.push_back(std::move(*item.search_query));
  }
  if (!table.sorted())
    std::sort(result.tool_calls.begin(), result.tool_calls.end(),
            [](const AccumulatedToolCall& a, const AccumulatedToolCall& b) { return a.index < b.index; });
  return result;
}

}  // namespace tessil::filter
