// The standard filter library (no file system, no clock).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engines/liquid/runtime/value.hpp"
#include "tessil/result.hpp"

namespace tessil::liquid {

// FilterArgs owns nothing: values points at count Values held by the caller, and is valid only
// while the caller keeps them.
struct FilterArgs {
  const Value* values = nullptr;  // positional arguments
  std::size_t count = 0;
  // Kept apart from the positional list, so count never includes it; it is nullptr when the
  // keyword is not written.
  const Value* allow_false = nullptr;  // `default`'s keyword argument, when given
  // Indexes without checking count. Filters rely on the parse-time check against min_args and
  // max_args: they read below min_args directly and test count before reading an optional
  // argument, as join does for its glue.
  const Value& operator[](std::size_t i) const { return values[i]; }
};

using FilterResult = Result<Value, std::string>;
using FilterFn = FilterResult (*)(const Value& input, const FilterArgs& args);

struct FilterSpec {
  // Matched exactly by find_filter; each entry's name is a view of a string literal in the static
  // table.
  std::string_view name;
  FilterFn fn;
  // min_args and max_args are inclusive bounds on positional arguments; replace, for example,
  // accepts 1 or 2.
  std::size_t min_args;
  std::size_t max_args;
  // Only default sets this, so allow_false reaches no other filter.
  bool takes_allow_false = false;
};

// The filter named `name`, or nullptr when there is none.
const FilterSpec* find_filter(std::string_view name) noexcept;

// Filter groups, one file each.
FilterResult filter_downcase(const Value&, const FilterArgs&);
FilterResult filter_upcase(const Value&, const FilterArgs&);
FilterResult filter_capitalize(const Value&, const FilterArgs&);
// replace and replace_first take an optional second argument; the table allows one or two.
FilterResult filter_replace(const Value&, const FilterArgs&);
FilterResult filter_replace_first(const Value&, const FilterArgs&);
FilterResult filter_remove(const Value&, const FilterArgs&);
FilterResult filter_remove_first(const Value&, const FilterArgs&);
FilterResult filter_append(const Value&, const FilterArgs&);
FilterResult filter_prepend(const Value&, const FilterArgs&);
FilterResult filter_strip(const Value&, const FilterArgs&);
FilterResult filter_lstrip(const Value&, const FilterArgs&);
FilterResult filter_rstrip(const Value&, const FilterArgs&);
FilterResult filter_strip_newlines(const Value&, const FilterArgs&);
FilterResult filter_newline_to_br(const Value&, const FilterArgs&);
// truncate and truncatewords accept zero to two arguments, so any limit or suffix they use must be
// tested against count.
FilterResult filter_truncate(const Value&, const FilterArgs&);
FilterResult filter_truncatewords(const Value&, const FilterArgs&);
FilterResult filter_split(const Value&, const FilterArgs&);
FilterResult filter_slice(const Value&, const FilterArgs&);

// Collection filters, defined in filters_array.cpp. default sits here because it treats empty
// collections like nil.
FilterResult filter_join(const Value&, const FilterArgs&);
FilterResult filter_first(const Value&, const FilterArgs&);
FilterResult filter_last(const Value&, const FilterArgs&);
FilterResult filter_size(const Value&, const FilterArgs&);
FilterResult filter_reverse(const Value&, const FilterArgs&);
FilterResult filter_sort(const Value&, const FilterArgs&);
FilterResult filter_sort_natural(const Value&, const FilterArgs&);
FilterResult filter_uniq(const Value&, const FilterArgs&);
FilterResult filter_map(const Value&, const FilterArgs&);
FilterResult filter_where(const Value&, const FilterArgs&);
FilterResult filter_compact(const Value&, const FilterArgs&);
FilterResult filter_concat(const Value&, const FilterArgs&);
FilterResult filter_default(const Value&, const FilterArgs&);

// Numeric filters; plus, minus, times, divided_by, modulo, at_least and at_most each take exactly
// one argument.
FilterResult filter_plus(const Value&, const FilterArgs&);
FilterResult filter_minus(const Value&, const FilterArgs&);
FilterResult filter_times(const Value&, const FilterArgs&);
FilterResult filter_divided_by(const Value&, const FilterArgs&);
FilterResult filter_modulo(const Value&, const FilterArgs&);
FilterResult filter_abs(const Value&, const FilterArgs&);
FilterResult filter_ceil(const Value&, const FilterArgs&);
FilterResult filter_floor(const Value&, const FilterArgs&);
FilterResult filter_round(const Value&, const FilterArgs&);
FilterResult filter_at_least(const Value&, const FilterArgs&);
FilterResult filter_at_most(const Value&, const FilterArgs&);

// Escaping, URL and HTML filters; none of them takes an argument.
FilterResult filter_escape(const Value&, const FilterArgs&);
FilterResult filter_escape_once(const Value&, const FilterArgs&);
FilterResult filter_url_encode(const Value&, const FilterArgs&);
FilterResult filter_url_decode(const Value&, const FilterArgs&);
FilterResult filter_strip_html(const Value&, const FilterArgs&);

}  // namespace tessil::liquid
