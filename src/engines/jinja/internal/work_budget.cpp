/*
 * Keeps a per-thread chain of work budgets: each new budget becomes active and its destructor
 * restores the one it replaced, so charges reach the innermost live render.
 */
#include "engines/jinja/internal/work_budget.hpp"

#include "engines/jinja/internal/error.hpp"

namespace tessil::jinja {

namespace {
thread_local WorkBudget* t_active_budget = nullptr;
}  // namespace

WorkBudget::WorkBudget() noexcept : previous_(t_active_budget) { t_active_budget = this; }

WorkBudget::~WorkBudget() { t_active_budget = previous_; }

void WorkBudget::charge_active(std::uint64_t units, int line) {
  // With no render running on this thread, the pointer is null and the charge is dropped.
  if (WorkBudget* active = t_active_budget) active->charge(units, line);
}

void WorkBudget::exhausted(int line) { fail("template exceeded its work limit", line); }

}  // namespace tessil::jinja
