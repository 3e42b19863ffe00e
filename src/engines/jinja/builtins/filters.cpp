// The built-in filters, with Jinja2's signatures and behaviour.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/builtins/attribute_path.hpp"
#include "engines/jinja/pycompat/filesizeformat.hpp"
#include "engines/jinja/builtins/groupby.hpp"
#include "engines/jinja/builtins/markup_filters.hpp"
#include "engines/jinja/builtins/methods.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/pycompat/percent_format.hpp"
#include "engines/jinja/pycompat/pprint.hpp"
#include "engines/jinja/vm/renderer.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "engines/jinja/pycompat/tojson.hpp"
#include "engines/jinja/pycompat/tojson_dumps.hpp"
#include "engines/jinja/pycompat/urlencode.hpp"
#include "engines/jinja/pycompat/wordwrap.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

// The numbers that find_filter returns and apply_filter switches on; a name's number is its
// position here.
enum Filter : int {
  Abs, Attr, Capitalize, Center, Count, Default, Dictsort, Escape, First, Float, Indent, Int, Items, Join,
  Last, Length, List, Lower, Map, Max, Min, Reject, Rejectattr, Replace, Reverse, Round, Safe, Select,
  Selectattr, Sort, String, Sum, Title, Tojson, Trim, Truncate, Unique, Upper, Wordcount,
  // Later additions, numbered after the others so that no number changes.
  Batch, Slice, Format,
  Filesizeformat, Forceescape, Groupby, Striptags, Urlencode, Wordwrap, Xmlattr,
  Pprint,
};

// Other parts of the engine use these filters by fixed numbers; if they drift from the enum, the
// build fails here.
static_assert(Replace == kReplaceFilter && Items == kItemsFilter && String == kStringFilter && Tojson == kTojsonFilter &&
              Trim == kTrimFilter);

// Several names can share one id: "d" and "e" are aliases of default and escape.
struct Entry {
  std::string_view name;
  Filter id;
};
// Sorted by name: the lookup searches only the run of names that share the
// first byte (checked at compile time below).
constexpr Entry kFilters[] = {
    {"abs", Abs}, {"attr", Attr}, {"batch", Batch}, {"capitalize", Capitalize}, {"center", Center}, {"count", Count},
    {"d", Default}, {"default", Default}, {"dictsort", Dictsort}, {"e", Escape}, {"escape", Escape},
    {"filesizeformat", Filesizeformat}, {"first", First}, {"float", Float}, {"forceescape", Forceescape},
    {"format", Format}, {"groupby", Groupby}, {"indent", Indent}, {"int", Int}, {"items", Items}, {"join", Join},
    {"last", Last}, {"length", Length}, {"list", List}, {"lower", Lower}, {"map", Map}, {"max", Max},
    {"min", Min}, {"pprint", Pprint}, {"reject", Reject}, {"rejectattr", Rejectattr}, {"replace", Replace},
    {"reverse", Reverse}, {"round", Round}, {"safe", Safe}, {"select", Select}, {"selectattr", Selectattr},
    {"slice", Slice}, {"sort", Sort}, {"string", String}, {"striptags", Striptags}, {"sum", Sum}, {"title", Title},
    {"tojson", Tojson}, {"trim", Trim}, {"truncate", Truncate}, {"unique", Unique}, {"upper", Upper},
    {"urlencode", Urlencode}, {"wordcount", Wordcount}, {"wordwrap", Wordwrap}, {"xmlattr", Xmlattr},
};

// Checks a strict order, so a name listed twice also fails the check.
constexpr bool filters_sorted() {
  for (std::size_t i = 1; i < std::size(kFilters); ++i)
    if (!(kFilters[i - 1].name < kFilters[i].name)) return false;
  return true;
}
static_assert(filters_sorted(), "kFilters must stay sorted by name");

// For each first byte, the range [begin, end) of kFilters whose names start with it.
struct FilterRun {
  // A byte suffices for begin and end while kFilters has fewer than 256 entries.
  std::uint8_t begin = 0;
  std::uint8_t end = 0;
};
constexpr std::array<FilterRun, 256> make_filter_runs() {
  std::array<FilterRun, 256> runs{};
  for (std::size_t i = 0; i < std::size(kFilters); ++i) {
    FilterRun& r = runs[static_cast<unsigned char>(kFilters[i].name[0])];
    // An end of 0 marks a byte whose run has not started. Sorting keeps each run contiguous: "abs"
    // at 0 and "attr" at 1 give 'a' the run [0, 2).
    if (r.end == 0) r.begin = static_cast<std::uint8_t>(i);
    r.end = static_cast<std::uint8_t>(i + 1);
  }
  return runs;
}
constexpr std::array<FilterRun, 256> kFilterRuns = make_filter_runs();

Value str_value(const Value& v) { return v.is_string() ? v : Value::string(to_str(v)); }

// lower and upper: a string already in the wanted case (ASCII with no
// letter in [kFirst, kLast]) is the input itself, nothing built.
template <char kFirst, char kLast, std::string (*kMap)(std::string_view)>
Value case_mapped(const Value& input) {
  // Any byte of 0x80 or more takes the full mapping, since non-ASCII text may change case; lower
  // of "abc" returns the input itself.
  if (input.is_string() && std::none_of(input.as_string().begin(), input.as_string().end(), [](char c) {
        return (c >= kFirst && c <= kLast) || static_cast<unsigned char>(c) >= 0x80;
      }))
    return input;
  const Value s = str_value(input);
  std::string out = kMap(s.as_string());
  // When the mapping changed nothing, the string already held is returned and the new one dropped.
  return out == s.as_string() ? s : Value::string(std::move(out));
}

// A null pointer means the argument was not given; the fallback is used then.
std::string str_arg(const Value* v, std::string_view fallback) {
  return v ? to_str(*v) : std::string(fallback);
}

bool bool_arg(const Value* v, bool fallback) { return v ? truthy(*v) : fallback; }

std::int64_t int_arg(const Value* v, std::int64_t fallback, int line) {
  if (!v) return fallback;
  // A value that is not integral, a float included, fails with Python's message for an int-only
  // argument.
  if (!v->is_integral()) fail("'" + std::string(type_name(*v)) + "' object cannot be interpreted as an integer", line);
  return v->as_int();
}

// Sort key: strings lower-cased unless case-sensitive.
Value sort_key(const Value& v, bool case_sensitive) {
  // Only strings are lower-cased; keys of other kinds compare as they are.
  if (!case_sensitive && v.is_string()) return Value::string(text::lower(v.as_string()));
  return v;
}

Value html_escape(const Value& v) {
  // Markup is returned as it is; the escaped text is marked as markup, so it is not escaped again.
  if (v.is_markup()) return v;
  return Value::string(text::escape_html(to_str(v))).with_markup();
}

// int(d) for a float: its whole part, when the engine can hold it.
std::optional<Value> whole_part(double d) {
  // The range spans both int64 and uint64. Every comparison with NaN is false, and infinity fails
  // the upper bound, so neither converts.
  if (!(d >= -0x1p63 && d < 0x1p64)) return std::nullopt;  // NaN too
  return Value::exact_integer(static_cast<Int128>(std::trunc(d)));
}

Value parse_int(const Value& v, const Value* fallback, std::int64_t base, int line) {
  const Value dflt = fallback ? *fallback : Value::integer(0);
  // A boolean becomes the integer 0 or 1.
  if (v.is(Kind::Bool)) return Value::integer(v.as_int());
  if (v.is(Kind::Int)) return v;
  if (v.is(Kind::Float)) return whole_part(v.as_float()).value_or(dflt);
  if (!v.is_string()) return dflt;
  std::string s;
  // Surrounding whitespace is stripped and every underscore is dropped: " 1_000 " reads as "1000".
  for (char c : text::strip(v.as_string(), std::nullopt, true, true))
    if (c != '_') s.push_back(c);
  if (s.empty()) return dflt;
  char* end = nullptr;
  errno = 0;
  const long long i = std::strtoll(s.c_str(), &end, static_cast<int>(base));
  // The parse counts only if it used the whole text without overflowing.
  if (end == s.c_str() + s.size() && errno == 0) return Value::integer(i);
  // Above INT64_MAX, the unsigned range (strtoull would wrap a minus sign).
  if (errno == ERANGE && i > 0 && s[0] != '-') {
    errno = 0;
    const unsigned long long u = std::strtoull(s.c_str(), &end, static_cast<int>(base));
    if (end == s.c_str() + s.size() && errno == 0) return Value::unsigned_integer(u);
  }
  // Jinja2 falls back to float("1.5") and truncates.
  errno = 0;
  const double d = std::strtod(s.c_str(), &end);
  // "1.5" gives 1 and "1e3" gives 1000. Text with x, X, p or P (hexadecimal forms strtod accepts)
  // is refused. "inf" and "nan" parse but fail whole_part, so they give the default.
  if (end == s.c_str() + s.size() && errno == 0 && s.find_first_of("xXpP") == std::string::npos)
    if (const std::optional<Value> whole = whole_part(d)) return *whole;
  (void)line;
  return dflt;
}

Value parse_float(const Value& v, const Value* fallback) {
  const Value dflt = fallback ? *fallback : Value::number(0.0);
  // Any number, integers included, converts through as_float.
  if (v.is_number()) return Value::number(v.as_float());
  if (!v.is_string()) return dflt;
  std::string s;
  for (char c : text::strip(v.as_string(), std::nullopt, true, true))
    if (c != '_') s.push_back(c);
  // The empty text, and text with x, X, p or P (hexadecimal forms strtod would read), do not go to
  // strtod. They are matched only against the names below.
  if (s.empty() || s.find_first_of("xXpP") != std::string::npos) {
    std::string lower = text::lower(s);
    if (lower == "inf" || lower == "+inf" || lower == "infinity") return Value::number(HUGE_VAL);
    if (lower == "-inf" || lower == "-infinity") return Value::number(-HUGE_VAL);
    if (lower == "nan") return Value::number(NAN);
    return dflt;
  }
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // Only a full parse counts; strtod's result is kept even on overflow, so "1e999" reads as
  // infinity.
  if (end != s.c_str() + s.size()) return dflt;
  return Value::number(d);
}

// Python's round(x, n): correctly rounded, ties to even (what printf does).
double round_common(double x, std::int64_t precision) {
  // Infinity and NaN come back unchanged.
  if (!std::isfinite(x)) return x;
  if (precision < 0) {
    const double p = std::pow(10.0, static_cast<double>(-precision));
    // A negative precision rounds at tens, hundreds and so on: round(1250, -2) gives 12.5, then 12
    // under ties-to-even, then 1200.
    return std::nearbyint(x / p) * p;
  }
  if (precision > 300) return x;
  char buf[400];
  // %.*f rounds the exact binary value to that many decimals, and strtod reads it back. 2.675 is
  // stored slightly below itself, so round(2.675, 2) gives 2.67.
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(precision), x);
  return std::strtod(buf, nullptr);
}

std::vector<Value> to_items(const Value& v, int line) {
  Sequence seq = iterate(v, line);
  // The sequence either views an existing list, whose items are copied, or owns a vector, which is
  // moved out.
  return seq.items ? seq.items->to_vector() : std::move(seq.owned);
}

// `count` copies of `fill`, added to `items` (the padding of batch and
// slice), counted as work first: a huge count fails as over the limit.
void pad(Renderer& r, std::vector<Value>& items, std::int64_t count, const Value& fill, int line) {
  if (count <= 0) return;
  constexpr std::uint64_t kMost = std::uint64_t{1} << 40;  // no sum of charges can wrap
  r.charge(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), kMost) * sizeof(Value), line);
  // Reached only once the charge has passed, so the insert never runs for a count over the limit.
  items.insert(items.end(), static_cast<std::size_t>(count), fill);
}

// batch(linecount, fill_with=none): the items in lists of `linecount`, the
// last one padded to that size with `fill_with` when it is given. Written
// as Jinja2's loop is: a list ends when its size equals the count (so a
// count of 0 starts with an empty list, and a negative one or one that is
// no integer never ends one), and only the padding needs an integer.
Value batch(Renderer& r, const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"linecount", "fill_with"}, "batch", line);
  if (!b[0]) fail("batch requires a line count", line);
  const Value& size = *b[0];
  const bool fill = b[1] != nullptr && !b[1]->is_none();
  std::vector<Value> out;
  std::vector<Value> tmp;
  for (Value& item : to_items(input, line)) {
    // A full list is closed only when the next item arrives. Items 1 to 5 with a linecount of 2
    // give [[1, 2], [3, 4], [5]], and with fill_with "x" the last becomes [5, "x"].
    if (equals(Value::integer(static_cast<std::int64_t>(tmp.size())), size))
      out.push_back(Value::list(std::exchange(tmp, {})));
    tmp.push_back(std::move(item));
  }
  // Empty input gives an empty list, with no padding list.
  if (tmp.empty()) return Value::list(std::move(out));
  const auto have = static_cast<std::int64_t>(tmp.size());
  if (fill && compare(Value::integer(have), size, line) < 0) {
    if (!size.is_integral())
      fail("can't multiply sequence by non-int of type '" + std::string(type_name(size)) + "'", line);
    // A big integer size pads INT64_MAX items, which the charge in pad refuses.
    pad(r, tmp, size.is_big() ? INT64_MAX : size.as_int() - have, *b[1], line);
  }
  out.push_back(Value::list(std::move(tmp)));
  return Value::list(std::move(out));
}

// slice(slices, fill_with=none): the items cut into `slices` lists of
// sizes differing by one at most, the longer ones first; with `fill_with`
// each shorter one gets it once at its end.
Value slice_filter(Renderer& r, const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"slices", "fill_with"}, "slice", line);
  if (!b[0]) fail("slice requires a number of slices", line);
  const std::vector<Value> items = to_items(input, line);
  // The count must be an integer; int_arg fails otherwise.
  const std::int64_t slices = int_arg(b[0], 0, line);
  if (slices == 0) fail("integer division or modulo by zero", line);
  const bool fill = b[1] != nullptr && !b[1]->is_none();
  std::vector<Value> out;
  if (slices < 0) return Value::list(std::move(out));  // no slice, as range() of it gives none
  const auto length = static_cast<std::int64_t>(items.size());
  // 7 items in 3 slices: per is 2 and extra is 1. Slice 0 covers [0, 3), slice 1 [3, 5) and slice
  // 2 [5, 7); with fill_with, slices 1 and 2 each get one fill.
  const std::int64_t per = length / slices, extra = length % slices;
  std::int64_t offset = 0;
  for (std::int64_t n = 0; n < slices; ++n) {
    // Each slice counts as one iteration, so a huge slice count meets the iteration limit, even
    // with few items.
    r.count_iterations(1, line);
    const std::int64_t start = offset + n * per;
    if (n < extra) ++offset;
    const std::int64_t end = offset + (n + 1) * per;
    std::vector<Value> part(items.begin() + start, items.begin() + end);
    if (fill && n >= extra) part.push_back(*b[1]);
    out.push_back(Value::list(std::move(part)));
  }
  return Value::list(std::move(out));
}

// keep_matching tells select from reject; by_attr marks selectattr and rejectattr, whose first
// positional argument is the attribute path.
Value select_like(Renderer& r, const Value& input, CallArgs& args, bool keep_matching, bool by_attr, int line) {
  // As in Jinja2, a false input (none, undefined, empty) yields nothing
  // before the arguments are even looked at.
  if (!truthy(input)) return Value::list({});
  std::vector<Value> items = to_items(input, line);
  std::size_t next = 0;
  Value attr;
  if (by_attr) {
    if (args.positional.empty()) fail("missing attribute argument", line);
    attr = args.positional[next++];
  }
  int test = -1;
  if (next < args.positional.size()) {
    const std::string name = to_str(args.positional[next++]);
    // A negative number means no test has that name.
    test = find_test(name);
    if (test < 0) fail("no test named '" + name + "'", line);
  }
  CallArgs rest;
  // What remains after the attribute and the test name is passed to the test for each item.
  rest.positional.assign(args.positional.begin() + static_cast<std::ptrdiff_t>(next), args.positional.end());
  rest.keywords = args.keywords;
  std::vector<Value> out;
  for (const Value& item : items) {
    const Value subject = by_attr ? get_path(item, attr, line) : item;
    bool ok;
    if (test < 0) {
      // Without a test name, an item is kept or dropped by its truthiness.
      ok = truthy(subject);
    } else {
      // apply_test takes the arguments by non-const reference, so each item gets a fresh copy.
      CallArgs copy = rest;
      ok = apply_test(r, test, subject, copy, line);
    }
    if (ok == keep_matching) out.push_back(item);
  }
  // All items are counted at once, after the loop.
  r.count_iterations(items.size(), line);
  return Value::list(std::move(out));
}

Value min_max(const Value& input, CallArgs& args, bool want_max, int line) {
  const Bound b = bind_args(args, {"case_sensitive", "attribute"}, want_max ? "max" : "min", line);
  const bool cs = bool_arg(b[0], false);
  std::vector<Value> items = to_items(input, line);
  // An empty sequence gives undefined rather than an error.
  if (items.empty()) return Value::undefined({});
  std::size_t best = 0;
  Value best_key = sort_key(b[1] ? get_path(items[0], *b[1], line) : items[0], cs);
  for (std::size_t i = 1; i < items.size(); ++i) {
    Value key = sort_key(b[1] ? get_path(items[i], *b[1], line) : items[i], cs);
    const int c = compare(key, best_key, line);
    // A strict comparison, so among equal keys the first item wins.
    if (want_max ? c > 0 : c < 0) {
      best = i;
      best_key = std::move(key);
    }
  }
  return items[best];
}

Value sort_filter(const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"reverse", "case_sensitive", "attribute"}, "sort", line);
  const bool reverse = bool_arg(b[0], false);
  const bool cs = bool_arg(b[1], false);
  std::vector<Value> items = to_items(input, line);
  std::vector<Value> paths;
  if (b[2]) {
    if (b[2]->is_string()) {
      // "age, name" gives the paths "age" and "name", compared in that order.
      for (std::string_view part : text::split(b[2]->as_string(), std::string_view(","), -1, false))
        paths.push_back(Value::string(std::string(text::strip(part, std::nullopt, true, true))));
    } else {
      paths.push_back(*b[2]);
    }
  }
  std::vector<std::pair<std::vector<Value>, Value>> keyed;
  keyed.reserve(items.size());
  for (Value& item : items) {
    std::vector<Value> key;
    // Without an attribute the key is the item itself.
    if (paths.empty()) key.push_back(sort_key(item, cs));
    for (const Value& p : paths) key.push_back(sort_key(get_path(item, p, line), cs));
    keyed.emplace_back(std::move(key), std::move(item));
  }
  // A stable sort keeps equal items in input order. reverse flips the comparison, so equal items
  // keep that order even in reverse.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    for (std::size_t i = 0; i < x.first.size(); ++i) {
      const int c = compare(x.first[i], y.first[i], line);
      if (c != 0) return reverse ? c > 0 : c < 0;
    }
    // All keys compared equal: neither item goes first.
    return false;
  });
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (auto& [k, v] : keyed) out.push_back(std::move(v));
  return Value::list(std::move(out));
}

Value dictsort(const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"case_sensitive", "by", "reverse"}, "dictsort", line);
  const bool cs = bool_arg(b[0], false);
  const std::string by = str_arg(b[1], "key");
  const bool reverse = bool_arg(b[2], false);
  if (by != "key" && by != "value") fail("You can only sort by either 'key' or 'value'", line);
  if (!input.is(Kind::Map)) fail("dictsort requires a mapping", line);
  std::vector<std::pair<Value, Value>> entries = input.as_map().entries.to_vector();
  const bool by_value = by == "value";
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& x, const auto& y) {
    // The sort keys are rebuilt at each comparison rather than stored.
    const int c = compare(sort_key(by_value ? x.second : x.first, cs), sort_key(by_value ? y.second : y.first, cs), line);
    return reverse ? c > 0 : c < 0;
  });
  std::vector<Value> out;
  // Each entry comes out as a (key, value) tuple.
  for (auto& [k, v] : entries) out.push_back(Value::list({k, v}, true));
  return Value::list(std::move(out));
}

Value unique(Renderer& r, const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"case_sensitive", "attribute"}, "unique", line);
  const bool cs = bool_arg(b[0], false);
  // Strings and integers (booleans included) are found by hash; the set of
  // texts views the keys kept in `seen_strings`. Other keys (floats, lists,
  // big integers, ...) are compared with every such key seen, which is
  // charged as work.
  std::vector<Value> seen_strings, seen_others, out;
  std::unordered_set<std::string_view> texts;
  std::unordered_set<std::int64_t> ints;
  auto among_others = [&](const Value& key) {
    r.charge(seen_others.size() * sizeof(Value), line);
    return std::any_of(seen_others.begin(), seen_others.end(), [&](const Value& s) { return equals(s, key); });
  };
  // Whether a float equals an int64 seen (equals() compares them exactly:
  // only a whole float in that range can).
  auto among_ints = [&](double f) {
    // Values of 2^63 or more, below -2^63, or with a fraction cannot equal an int64; NaN fails the
    // range test too.
    if (!(f >= -0x1p63 && f < 0x1p63) || f != std::trunc(f)) return false;
    return ints.count(static_cast<std::int64_t>(f)) > 0;
  };
  for (const Value& item : to_items(input, line)) {
    Value key = sort_key(b[1] ? get_path(item, *b[1], line) : item, cs);
    check_hashable(key, line);  // Jinja2 keeps the keys seen in a set
    if (key.is_string()) {
      if (!texts.insert(key.as_string()).second) continue;
      seen_strings.push_back(std::move(key));
    } else if (key.is_integral() && !key.is_big()) {
      // An integer is checked against the floats and others too, so 3 after 3.0 counts as a
      // repeat.
      if (ints.count(key.as_int()) > 0 || among_others(key)) continue;
      ints.insert(key.as_int());
    } else {
      // A float is checked against the integers seen, then everything else; lists, big integers
      // and the like go straight to the linear scan.
      if ((key.is(Kind::Float) && among_ints(key.as_float())) || among_others(key)) continue;
      seen_others.push_back(std::move(key));
    }
    // The item itself is kept, not its key.
    out.push_back(item);
  }
  return Value::list(std::move(out));
}

Value map_filter(Renderer& r, const Value& input, CallArgs& args, int line) {
  // As in Jinja2, a false input (none, undefined, empty) maps to nothing.
  if (!truthy(input)) return Value::list({});
  std::vector<Value> items = to_items(input, line);
  std::vector<Value> out;
  out.reserve(items.size());
  // Without positional arguments map works on an attribute, given by keyword; otherwise the first
  // positional is a filter name.
  if (args.positional.empty()) {
    const Bound b = bind_args(args, {"attribute", "default"}, "map", line);
    if (!b[0]) fail("map requires a filter or an attribute", line);
    // Jinja2 puts the default in for each missing part of the path, and
    // takes a none default for no default.
    const bool fallback = b[1] && !b[1]->is_none();
    for (const Value& item : items)
      out.push_back(fallback ? get_path(item, *b[0], line, *b[1]) : get_path(item, *b[0], line));
  } else {
    const std::string name = to_str(args.positional[0]);
    const int filter = find_filter(name);
    if (filter < 0) fail("no filter named '" + name + "'", line);
    CallArgs rest;
    // The arguments after the filter name go to that filter for each item, in a fresh copy each
    // time because apply_filter may change them.
    rest.positional.assign(args.positional.begin() + 1, args.positional.end());
    rest.keywords = args.keywords;
    for (const Value& item : items) {
      CallArgs copy = rest;
      out.push_back(apply_filter(r, filter, item, copy, line));
    }
  }
  r.count_iterations(items.size(), line);
  return Value::list(std::move(out));
}

Value join(Renderer& r, const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"d", "attribute"}, "join", line);
  const std::string sep = str_arg(b[0], "");
  std::string out;
  bool first = true;
  for (const Value& item : to_items(input, line)) {
    if (!first) out += sep;
    first = false;
    append_str(out, b[1] ? get_path(item, *b[1], line) : item);
    // Checked after each item, so an output that grows past the string limit fails as soon as it
    // does.
    limits::check_string(out.size(), line);
  }
  // The finished text is charged once, by its length in bytes.
  r.charge(out.size(), line);
  return Value::string(std::move(out));
}

Value indent(const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"width", "first", "blank"}, "indent", line);
  std::string pad;
  // A string width is used as the padding itself; a number gives that many spaces, clamped to [0,
  // 1000].
  if (b[0] && b[0]->is_string()) pad = std::string(b[0]->as_string());
  else pad.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(int_arg(b[0], 4, line), 0, 1000)), ' ');
  const bool first = bool_arg(b[1], false), blank = bool_arg(b[2], false);
  // Jinja2 adds a newline to the input before it splits it: only text
  // takes one.
  if (input.is_undefined()) fail_undefined(input, line);
  // These checks fail with the errors Python raises for each kind of input; undefined is reported
  // before any other.
  if (input.is(Kind::List) && !input.as_list().tuple) fail("'list' object has no attribute 'splitlines'", line);
  if (!input.is_string())
    fail("unsupported operand type(s) for +=: '" + std::string(type_name(input)) + "' and 'str'", line);
  const std::string s = std::string(input.as_string()) + "\n";
  const std::vector<std::string_view> lines = text::splitlines(s);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
      // Lines after the first get the padding unless they are empty and blank is false.
      if (blank || !lines[i].empty()) out += pad;
    }
    out.append(lines[i]);
  }
  // The first line is padded only when first is true.
  if (first) out.insert(0, pad);
  Value v = Value::string(std::move(out));
  // Markup input gives markup output.
  return input.is_markup() ? v.with_markup() : v;
}

Value truncate(const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"length", "killwords", "end", "leeway"}, "truncate", line);
  const std::int64_t len = int_arg(b[0], 255, line);
  const bool killwords = bool_arg(b[1], false);
  const std::string end = str_arg(b[2], "...");
  const std::int64_t leeway = int_arg(b[3], 5, line);
  const std::string s = to_str(input);
  // Lengths are counted in characters, not bytes.
  const auto chars = static_cast<std::int64_t>(utf8::count_chars(s));
  if (len < static_cast<std::int64_t>(utf8::count_chars(end))) fail("expected length >= len(end)", line);
  if (leeway < 0) fail("expected leeway >= 0", line);
  // leeway lets text slightly over length through whole. With length 10 and leeway 5, 15
  // characters are kept as they are and 16 are cut.
  if (chars <= len + leeway) return Value::string(s);
  const std::int64_t keep = len - static_cast<std::int64_t>(utf8::count_chars(end));
  // byte_offset turns the character count into a byte position, so a cut never splits a character.
  std::string head = s.substr(0, text::byte_offset(s, static_cast<std::size_t>(keep)));
  if (!killwords) {
    const std::size_t space = head.rfind(' ');
    // Without killwords, the head is cut back to its last space; a head with no space is kept
    // whole.
    if (space != std::string::npos) head.resize(space);
  }
  return Value::string(head + end);
}

Value center(const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"width"}, "center", line);
  const std::string s = to_str(input);
  // The width is capped at 100000, which bounds the padding built.
  const std::int64_t width = std::min<std::int64_t>(int_arg(b[0], 80, line), 100000);
  const auto n = static_cast<std::int64_t>(utf8::count_chars(s));
  if (width <= n) return Value::string(s);
  // CPython: left = marg / 2 + (marg & width & 1).
  const std::int64_t marg = width - n;
  // "ab" centred in 5: marg is 3, and 3 & 5 & 1 is 1, so left is 2 and right is 1, giving "  ab ".
  const std::int64_t left = marg / 2 + (marg & width & 1);
  return Value::string(std::string(static_cast<std::size_t>(left), ' ') + s +
                       std::string(static_cast<std::size_t>(marg - left), ' '));
}

Value sum(const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"attribute", "start"}, "sum", line);
  Value total = b[1] ? *b[1] : Value::integer(0);
  // binary_op's addition is used, so a string or list start concatenates the items instead of
  // adding numbers.
  for (const Value& item : to_items(input, line)) total = binary_op(BinOp::Add, total, b[0] ? get_path(item, *b[0], line) : item, line);
  return total;
}

Value wordcount(const Value& input) {
  const std::string s = to_str(input);
  std::int64_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < s.size()) {
    // next_char moves i past one character; a word is counted where a word character follows a
    // non-word one.
    const bool w = text::is_word_char(utf8::next_char(s, i));
    if (w && !in_word) ++words;
    in_word = w;
  }
  return Value::integer(words);
}

Value reverse(const Value& input, int line) {
  // A string is reversed by slicing with step -1; other inputs are iterated and reversed as a
  // list.
  if (input.is_string()) return slice(input, Value::none(), Value::none(), Value::integer(-1), line);
  std::vector<Value> items = to_items(input, line);
  std::reverse(items.begin(), items.end());
  return Value::list(std::move(items));
}

Value first_or_last(const Value& input, bool first, int line) {
  if (input.is_undefined()) return Value::undefined({});
  // A string's first or last character, without splitting the rest.
  if (input.is_string()) return get_item(input, Value::integer(first ? 0 : -1), line);
  const Sequence seq = iterate(input, line);
  const Sequence::View items = seq.get();
  // An empty sequence gives undefined.
  if (items.size() == 0) return Value::undefined({});
  return first ? items[0] : items[items.size() - 1];
}

// Any argument at all fails, since no parameter names are bound.
void no_args(const CallArgs& args, std::string_view name, int line) { bind_args(args, {}, name, line); }

// pprint(): Python's pprint.pformat(value), built in a scratch buffer.
Value pprint(Renderer& r, const Value& input, CallArgs& args, int line) {
  bind_args(args, {}, "pprint", line);
  // The text is built in a scratch buffer and finish turns it into the result value.
  Renderer::Scratch text(r);
  append_pformat(r.scope(), text.text(), input, line);
  return text.finish();
}

}  // namespace

int find_filter(std::string_view name) {
  // Checked first, because the run lookup below reads name[0]; a first byte that starts no filter
  // has an empty run.
  if (name.empty()) return -1;
  const FilterRun run = kFilterRuns[static_cast<unsigned char>(name[0])];
  for (std::size_t i = run.begin; i < run.end; ++i)
    if (kFilters[i].name == name) return kFilters[i].id;
  return -1;
}

Value apply_filter(Renderer& r, int filter, const Value& input, CallArgs& args, int line) {
  // Filters read their input once, most of them in full.
  r.charge(scan_cost(input), line);
  switch (static_cast<Filter>(filter)) {
    case Abs:
      no_args(args, "abs", line);
      if (input.is_integral()) {
        if (input.is_big()) return input;
        // The absolute value of INT64_MIN does not fit in int64: 2^63 is returned as an unsigned
        // integer.
        if (input.as_int() == INT64_MIN) return Value::unsigned_integer(std::uint64_t{1} << 63);
        return Value::integer(std::llabs(input.as_int()));
      }
      if (input.is(Kind::Float)) return Value::number(std::fabs(input.as_float()));
      if (input.is_undefined()) fail_undefined(input, line);
      fail("bad operand type for abs(): '" + std::string(type_name(input)) + "'", line);
    case Attr: {
      const Bound b = bind_args(args, {"name"}, "attr", line);
      if (!b[0]) fail("attr requires a name", line);
      if (input.is_undefined()) fail_undefined(input, line);
      const Value name = str_value(*b[0]);
      // Attribute lookup only: map keys are not attributes.
      if (input.is(Kind::Map)) {
        const int m = find_method(input, name.as_string());
        return m >= 0 ? bound_method(input, m) : Value::undefined({});
      }
      Value found = get_attr(input, name.as_string(), line);
      // A missing attribute reads as undefined carrying the name, for use in the error messages.
      return found.is_undefined() ? Value::undefined_named(name) : found;
    }
    case Capitalize: no_args(args, "capitalize", line); return Value::string(text::capitalize(to_str(input)));
    case Center: return center(input, args, line);
    case Count:
    // count is an alias of length and shares its code.
    case Length: no_args(args, "length", line); return Value::integer(static_cast<std::int64_t>(length(input, line)));
    case Default: {
      const Bound b = bind_args(args, {"default_value", "boolean"}, "default", line);
      // Undefined always takes the default; with boolean true any false value does too, so "" |
      // default("x", true) gives "x".
      const bool use_default = input.is_undefined() || (bool_arg(b[1], false) && !truthy(input));
      if (!use_default) return input;
      // Without a default value the result is the empty string.
      return b[0] ? *b[0] : Value::borrowed("");
    }
    case Dictsort: return dictsort(input, args, line);
    case Escape: no_args(args, "escape", line); return html_escape(input);
    case First: no_args(args, "first", line); return first_or_last(input, true, line);
    case Last: no_args(args, "last", line); return first_or_last(input, false, line);
    case Float: {
      const Bound b = bind_args(args, {"default"}, "float", line);
      // float() and int() of Jinja2's undefined value fail; the default
      // only stands in for a value Python cannot convert.
      if (input.is_undefined()) fail_undefined(input, line);
      return parse_float(input, b[0]);
    }
    case Format: {
      Value out = format_filter(input, args, line);
      // The formatted text is charged by its length.
      r.charge(out.as_string().size(), line);
      return out;
    }
    case Indent: return indent(input, args, line);
    case Int: {
      const Bound b = bind_args(args, {"default", "base"}, "int", line);
      if (input.is_undefined()) fail_undefined(input, line);
      // The base defaults to 10.
      return parse_int(input, b[0], int_arg(b[1], 10, line), line);
    }
    case Items: {
      no_args(args, "items", line);
      // Undefined gives an empty list; any other non-map fails.
      if (input.is_undefined()) return Value::list({});
      if (!input.is(Kind::Map)) fail("can only get item pairs from a mapping", line);
      std::vector<Value> out;
      out.reserve(input.as_map().entries.size());
      for (const auto& [k, v] : input.as_map().entries) out.push_back(Value::list({k, v}, true));
      return Value::list(std::move(out));
    }
    case Join: return join(r, input, args, line);
    case List: no_args(args, "list", line); return Value::list(to_items(input, line));
    case Lower: no_args(args, "lower", line); return case_mapped<'A', 'Z', text::lower>(input);
    case Upper: no_args(args, "upper", line); return case_mapped<'a', 'z', text::upper>(input);
    case Map: return map_filter(r, input, args, line);
    case Max: return min_max(input, args, true, line);
    case Min: return min_max(input, args, false, line);
    case Select: return select_like(r, input, args, true, false, line);
    case Reject: return select_like(r, input, args, false, false, line);
    case Selectattr: return select_like(r, input, args, true, true, line);
    case Rejectattr: return select_like(r, input, args, false, true, line);
    case Replace: {
      const Bound b = bind_args(args, {"old", "new", "count"}, "replace", line);
      if (!b[0] || !b[1]) fail("replace requires old and new", line);
      // Most replacements in prompt templates find nothing: keep the input,
      // without copying or converting anything when both are strings already.
      if (input.is_string() && b[0]->is_string()) {
        const std::string_view needle = b[0]->as_string();
        // An empty needle matches everywhere, so it never takes this shortcut.
        if (!needle.empty() && text::find_text(input.as_string(), needle) == std::string_view::npos) return input;
      }
      const Value s = str_value(input);
      const Value from = str_value(*b[0]);
      // The same shortcut after conversion, for inputs that were not strings.
      if (!from.as_string().empty() && text::find_text(s.as_string(), from.as_string()) == std::string_view::npos) return s;
      const Value to = str_value(*b[1]);
      // A count of -1 replaces every occurrence.
      std::string out = text::replace(s.as_string(), from.as_string(), to.as_string(), b[2] ? int_arg(b[2], -1, line) : -1);
      limits::check_string(out.size(), line);
      r.charge(out.size(), line);
      return Value::string(std::move(out));
    }
    case Reverse: no_args(args, "reverse", line); return reverse(input, line);
    case Round: {
      const Bound b = bind_args(args, {"precision", "method"}, "round", line);
      const std::int64_t precision = int_arg(b[0], 0, line);
      const std::string method = str_arg(b[1], "common");
      if (!input.is_number()) fail("round requires a number", line);
      if (method != "common" && method != "ceil" && method != "floor")
        fail("method must be 'common', 'ceil' or 'floor'", line);
      const double x = input.as_float();
      if (method == "common") {
        // Python's round() of an int with a precision keeps an int.
        if (input.is_integral() && precision >= 0) return input.is_big() ? input : Value::integer(input.as_int());
        return Value::number(round_common(x, precision));
      }
      const double p = std::pow(10.0, static_cast<double>(precision));
      // Scaled by 10^precision: ceil of 2.341 with precision 2 is ceil(234.1) / 100, that is 2.35.
      return Value::number((method == "ceil" ? std::ceil(x * p) : std::floor(x * p)) / p);
    }
    // safe converts to text and marks it as markup, so it is not escaped.
    case Safe: no_args(args, "safe", line); return str_value(input).with_markup();
    case Sort: return sort_filter(input, args, line);
    case String: no_args(args, "string", line); return str_value(input);
    case Sum: return sum(input, args, line);
    case Title: no_args(args, "title", line); return Value::string(text::title_jinja(to_str(input)));
    case Tojson: {
      // The chat-template environment's tojson is json.dumps with its
      // arguments (tojson_dumps.hpp).
      if (r.environment().tojson_arguments) {
        const Bound b = bind_args(args, {"ensure_ascii", "indent", "separators", "sort_keys"}, "tojson", line);
        Renderer::Scratch json(r);
        append_json_dumps(json.text(), input, dumps_options(b[0], b[1], b[2], b[3], line), line);
        r.charge(json.text().size(), line);
        return json.finish();
      }
      no_args(args, "tojson", line);
      Renderer::Scratch json(r);
      append_json(json.text(), input, line);
      r.charge(json.text().size(), line);
      return json.finish();
    }
    case Trim: {
      const Bound b = bind_args(args, {"chars"}, "trim", line);
      const Value s = str_value(input);
      std::optional<std::string_view> chars;
      std::string chars_text;
      // With chars absent or none, strip removes whitespace.
      if (b[0] && !b[0]->is_none()) {
        chars_text = to_str(*b[0]);
        chars = chars_text;
      }
      const std::string_view t = text::strip(s.as_string(), chars, true, true);
      // t is a view into s, so its distance from the start of s gives the substring's offset.
      return s.substr(static_cast<std::size_t>(t.data() - s.as_string().data()), t.size());
    }
    case Truncate: return truncate(input, args, line);
    case Unique: return unique(r, input, args, line);
    case Wordcount: no_args(args, "wordcount", line); return wordcount(input);
    case Batch: return batch(r, input, args, line);
    case Slice: return slice_filter(r, input, args, line);
    case Filesizeformat: return filesizeformat(r.scope(), input, args, line);
    case Forceescape: return forceescape(r, input, args, line);
    case Groupby: return groupby(r, input, args, line);
    case Striptags: return striptags(r, input, args, line);
    case Urlencode: return urlencode(r.scope(), input, args, line);
    case Wordwrap: return wordwrap(r.scope(), input, args, line);
    case Xmlattr: return xmlattr(r, input, args, line);
    case Pprint: return pprint(r, input, args, line);
  }
  // Reached only for a number outside the enum, which the switch does not handle.
  fail("unknown filter", line);
}

}  // namespace tessil::jinja
