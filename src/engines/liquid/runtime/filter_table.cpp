// The Liquid filters by name, with their argument counts; the filters themselves are in filters_*.cpp.
#include <array>

#include "engines/liquid/runtime/filters.hpp"

namespace tessil::liquid {
namespace {

// Argument counts follow the reference library; a call with another count
// is rejected when the template is parsed.
constexpr std::array kFilters = {
    FilterSpec{"downcase", filter_downcase, 0, 0},
    FilterSpec{"upcase", filter_upcase, 0, 0},
    FilterSpec{"capitalize", filter_capitalize, 0, 0},
    FilterSpec{"replace", filter_replace, 1, 2},
    FilterSpec{"replace_first", filter_replace_first, 1, 2},
    FilterSpec{"remove", filter_remove, 1, 1},
    FilterSpec{"remove_first", filter_remove_first, 1, 1},
    FilterSpec{"append", filter_append, 1, 1},
    FilterSpec{"prepend", filter_prepend, 1, 1},
    FilterSpec{"strip", filter_strip, 0, 0},
    FilterSpec{"lstrip", filter_lstrip, 0, 0},
    FilterSpec{"rstrip", filter_rstrip, 0, 0},
    FilterSpec{"strip_newlines", filter_strip_newlines, 0, 0},
    FilterSpec{"newline_to_br", filter_newline_to_br, 0, 0},
    FilterSpec{"truncate", filter_truncate, 0, 2},
    FilterSpec{"truncatewords", filter_truncatewords, 0, 2},
    FilterSpec{"split", filter_split, 1, 1},
    FilterSpec{"join", filter_join, 0, 1},
    FilterSpec{"first", filter_first, 0, 0},
    FilterSpec{"last", filter_last, 0, 0},
    FilterSpec{"size", filter_size, 0, 0},
    FilterSpec{"reverse", filter_reverse, 0, 0},
    FilterSpec{"sort", filter_sort, 0, 1},
    FilterSpec{"sort_natural", filter_sort_natural, 0, 1},
    FilterSpec{"uniq", filter_uniq, 0, 1},
    FilterSpec{"map", filter_map, 1, 1},
    FilterSpec{"where", filter_where, 1, 2},
    FilterSpec{"compact", filter_compact, 0, 1},
    FilterSpec{"concat", filter_concat, 1, 1},
    FilterSpec{"slice", filter_slice, 1, 2},
    FilterSpec{"default", filter_default, 0, 1, true},
    FilterSpec{"plus", filter_plus, 1, 1},
    FilterSpec{"minus", filter_minus, 1, 1},
    FilterSpec{"times", filter_times, 1, 1},
    FilterSpec{"divided_by", filter_divided_by, 1, 1},
    FilterSpec{"modulo", filter_modulo, 1, 1},
    FilterSpec{"abs", filter_abs, 0, 0},
    FilterSpec{"ceil", filter_ceil, 0, 0},
    FilterSpec{"floor", filter_floor, 0, 0},
    FilterSpec{"round", filter_round, 0, 1},
    FilterSpec{"at_least", filter_at_least, 1, 1},
    FilterSpec{"at_most", filter_at_most, 1, 1},
    FilterSpec{"escape", filter_escape, 0, 0},
    FilterSpec{"escape_once", filter_escape_once, 0, 0},
    FilterSpec{"url_encode", filter_url_encode, 0, 0},
    FilterSpec{"url_decode", filter_url_decode, 0, 0},
    FilterSpec{"strip_html", filter_strip_html, 0, 0},
};

}  // namespace

// Finds a filter by exact, case-sensitive name with a linear scan of the 47 table entries. Each
// entry gives inclusive bounds on positional arguments: truncate's {0, 2} accepts zero, one or two
// arguments. Only default sets the fifth field, which lets its call carry the allow_false keyword.
const FilterSpec* find_filter(std::string_view name) noexcept {
  // Every name in the table is distinct, so the first match is the only match; table order affects
  // only lookup time.
  for (const FilterSpec& f : kFilters) {
    // The pointer refers into a static constexpr array, so it stays valid for the whole program
    // and callers need not copy the spec.
    if (f.name == name) return &f;
  }
  // Unknown names, including differently cased ones such as "Upcase", yield nullptr, and the
  // caller decides how to report that.
  return nullptr;
}

}  // namespace tessil::liquid
