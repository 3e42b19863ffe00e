/*
 * Copies each nonzero C limit into a default JinjaLimits, so a NULL pointer or zeroed fields keep
 * the library defaults.
 */
#include "ffi/jinja_limits.hpp"

namespace tessil::ffi {

JinjaLimits convert_jinja_limits(const TessilJinjaLimits* from) noexcept {
  JinjaLimits to;
  if (from == nullptr) return to;
  const auto set = [](std::optional<std::uint64_t>& field, std::uint64_t value) {
    // Zero means "not given": max_steps 500 sets the field, while 0 keeps whatever JinjaLimits
    // holds by default.
    if (value != 0) field = value;
  };
  set(to.max_memory_bytes, from->max_memory_bytes);
  set(to.max_output_bytes, from->max_output_bytes);
  set(to.max_steps, from->max_steps);
  set(to.max_loop_iterations, from->max_loop_iterations);
  set(to.max_depth, from->max_depth);
  set(to.max_range_items, from->max_range_items);
  set(to.max_work_bytes, from->max_work_bytes);
  return to;
}

}  // namespace tessil::ffi
