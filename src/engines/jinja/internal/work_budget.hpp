// The work budget of a render (internal; limits::kMaxWorkBytes).
//
// Operations whose cost grows with the size of a value (building, scanning,
// comparing or indexing text; walking a list or a map) charge that size
// here. Without this a template could repeat a cheap-looking operation on a
// value of many megabytes in a loop (`{{ s | upper }}`, `{{ s[i] }}`) and
// run for hours while staying under every other limit. Charges come from
// deep inside helpers that have no renderer at hand, so the budget of the
// render running on this thread is reachable from anywhere; outside a
// render nothing is counted.
#pragma once

#include <cstdint>

#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace tessil::jinja {

class WorkBudget {
 public:
  // Becomes this thread's active budget until destroyed.
  WorkBudget() noexcept;
  ~WorkBudget();
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  void charge(std::uint64_t units, int line) {
    used_ += units;
    if (used_ > limits::kMaxWorkBytes) [[unlikely]] exhausted(line);
  }
  // Charges the active budget, if a render is running on this thread.
  static void charge_active(std::uint64_t units, int line);

 private:
  [[noreturn]] static void exhausted(int line);

  std::uint64_t used_ = 0;
  WorkBudget* previous_;
};

// What a pass over `v` costs: the bytes of a string, the slots of a list or
// a map; nothing for other values.
inline std::uint64_t scan_cost(const Value& v) noexcept {
  switch (v.kind()) {
    case Kind::String: return v.as_string().size();
    case Kind::List: return v.as_list().items.size() * sizeof(Value);
    case Kind::Map: return v.as_map().entries.size() * 2 * sizeof(Value);
    default: return 0;
  }
}

}  // namespace tessil::jinja
