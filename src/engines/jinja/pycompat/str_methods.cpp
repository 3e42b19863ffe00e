// Python's str methods on string values. Strings are UTF-8; every index
// and width the methods take or give counts characters, as in Python.
#include "engines/jinja/pycompat/str_methods.hpp"

#include <optional>
#include <string>
#include <vector>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/value/call_args.hpp"
#include "engines/jinja/pycompat/method_args.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "unicode/case_map.hpp"
#include "unicode/char_class.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

// Builds a message in the form Python uses for a wrong argument type: the text, then ", not " and
// the value's type name, e.g. "must be str, not int".
std::string type_error(std::string_view what, const Value& v) {
  return std::string(what) + ", not " + std::string(type_name(v));
}

// A missing or None argument gives nullopt, which strip reads as "strip white space". Any other
// non-string fails with "<method> arg must be None or str, not <type>".
std::optional<std::string_view> optional_str(const SmallVector<Value, 4>& a, std::size_t i, std::string_view method,
                                             int line) {
  if (i >= a.size() || a[i].is_none()) return std::nullopt;
  if (!a[i].is_string()) fail(type_error(std::string(method) + " arg must be None or str", a[i]), line);
  return a[i].as_string();
}

// Returns the string, or fails with `what` followed by the type of the value actually passed.
std::string_view str_arg(const Value& v, std::string_view what, int line) {
  if (!v.is_string()) fail(type_error(what, v), line);
  return v.as_string();
}

// The value of `p`, a view into self's text, sharing self's storage.
Value part(const Value& self, std::string_view p) {
  // The offset is a pointer difference from the start of self's text, so `p` must point into
  // self.as_string() itself; a view of any other buffer gives a meaningless offset.
  return self.substr(static_cast<std::size_t>(p.data() - self.as_string().data()), p.size());
}

// Keeps the order of `parts`; each result shares self's storage through part().
std::vector<Value> parts_of(const Value& self, const std::vector<std::string_view>& parts) {
  std::vector<Value> out;
  out.reserve(parts.size());
  for (std::string_view p : parts) out.push_back(part(self, p));
  return out;
}

// The part s[start:end] that find, count, index and the affix tests search,
// and the character index where it begins. `exists` is false when start
// lies past end, where even the empty text is not found.
struct Window {
  std::string_view text;
  // Character index in the whole string where `text` begins. Adding it to a character index found
  // inside `text` gives Python's index into the full string.
  std::size_t first_char = 0;
  bool exists = true;
};

Window window(std::string_view s, const Value* start, const Value* end, int line) {
  // The bounds are read before the size is known, so a call with neither bound never has to count
  // characters.
  const auto from = slice_index(start, true, line);
  const auto to = slice_index(end, true, line);
  if (!from && !to) return {s};
  const auto size = static_cast<std::int64_t>(utf8::count_chars(s));
  std::int64_t a = from.value_or(0), b = to.value_or(size);
  // Clamps the two bounds into 0..size, following Python's slice rules.
  adjust_indices(a, b, size);
  if (a > b) return {{}, 0, false};
  // Example: "héllo" (é takes two bytes) with a=1 and b=4 gives begin=1. The next line measures
  // three characters of "éllo", giving 4 bytes, so stop=5, text="éll" and first_char=1.
  const std::size_t begin = text::byte_offset(s, static_cast<std::size_t>(a));
  // Measures from `begin` forward, so only the b-a characters of the window are walked a second
  // time, not the whole prefix again.
  const std::size_t stop = begin + text::byte_offset(s.substr(begin), static_cast<std::size_t>(b - a));
  return {s.substr(begin, stop - begin), static_cast<std::size_t>(a)};
}

// Null stands for an optional start or end that was not passed.
const Value* at(const SmallVector<Value, 4>& a, std::size_t i) { return i < a.size() ? &a[i] : nullptr; }

// find / rfind / index / rindex: the character index, or -1.
std::int64_t search(std::string_view s, const SmallVector<Value, 4>& a, bool from_right, int line) {
  // Callers bind at least one positional argument, so a[0] exists.
  const std::string_view sub = str_arg(a[0], "must be str", line);
  const Window w = window(s, at(a, 1), at(a, 2), line);
  // As in Python, "abc".find("", 2, 1) is -1: the window is empty and lies outside the text.
  if (!w.exists) return -1;
  std::size_t found;
  // An empty needle matches at the window's start, or at its end when searching from the right.
  if (sub.empty()) found = from_right ? w.text.size() : 0;
  else found = from_right ? text::rfind_text(w.text, sub) : text::find_text(w.text, sub);
  if (found == std::string_view::npos) return -1;
  // The match is a byte offset inside the window. For "héllo".find("l"), it is byte 3, which is
  // character 2, plus first_char 0.
  return static_cast<std::int64_t>(w.first_char + text::char_index(w.text, found));
}

std::int64_t count(std::string_view s, const SmallVector<Value, 4>& a, int line) {
  const std::string_view sub = str_arg(a[0], "must be str", line);
  const Window w = window(s, at(a, 1), at(a, 2), line);
  if (!w.exists) return 0;
  // Counts every position between characters, ends included: "ab".count("") is 3.
  if (sub.empty()) return static_cast<std::int64_t>(utf8::count_chars(w.text) + 1);
  std::int64_t n = 0;
  // Each search resumes after the previous match, so matches never overlap: "aaaa".count("aa") is
  // 2.
  for (std::size_t i = text::find_text(w.text, sub); i != std::string_view::npos;
       i = text::find_text(w.text, sub, i + sub.size()))
    ++n;
  return n;
}

// startswith / endswith take a str or a tuple of them.
bool affix_match(std::string_view s, const SmallVector<Value, 4>& a, bool prefix, int line) {
  // The window applies to every candidate, so "abc".startswith("b", 1) is true.
  const Window w = window(s, at(a, 1), at(a, 2), line);
  const std::string_view method = prefix ? "startswith" : "endswith";
  auto one = [&](std::string_view x) {
    // When start lies past end, even an empty affix does not match.
    if (!w.exists || x.size() > w.text.size()) return false;
    return prefix ? w.text.substr(0, x.size()) == x : w.text.substr(w.text.size() - x.size()) == x;
  };
  // A tuple is a List value with its tuple flag set. A plain list falls through to the type error
  // below, and an empty tuple gives false.
  if (a[0].is(Kind::List) && a[0].as_list().tuple) {
    // Items after the first match are not looked at, as in Python.
    for (const Value& v : a[0].as_list().items) {
      if (!v.is_string()) fail(type_error("tuple for " + std::string(method) + " must only contain str", v), line);
      if (one(v.as_string())) return true;
    }
    return false;
  }
  if (!a[0].is_string())
    fail(type_error(std::string(method) + " first arg must be str or a tuple of str", a[0]), line);
  return one(a[0].as_string());
}

// The width argument of the padding methods, and their fill character.
struct Padding {
  std::int64_t margin = 0;  // characters to add; <= 0: none
  std::string_view fill = " ";
};

// Example: "ab".center(5, "*") has width 5 and size 2, so margin is 3. A fill of one multi-byte
// character passes, because it is counted in characters.
Padding padding(std::string_view s, const SmallVector<Value, 4>& a, std::string_view method, int line) {
  Padding p;
  const std::int64_t width = int_arg(a[0], line);
  if (a.size() > 1) {
    p.fill = str_arg(a[1], std::string(method) + "() argument 2 must be str", line);
    if (utf8::count_chars(p.fill) != 1) fail("The fill character must be exactly one character long", line);
  }
  const auto size = static_cast<std::int64_t>(utf8::count_chars(s));
  // A width at or below the length, negative ones included, leaves the margin at 0, and callers
  // then return self unchanged.
  if (width > size) p.margin = width - size;
  return p;
}

// `left` and `right` fill characters around s, checked against the limits
// before anything is allocated.
Value padded(RenderScope& r, std::string_view s, std::string_view fill, std::int64_t left, std::int64_t right, int line) {
  // Callers pass left and right of at least zero. The size is in bytes: a multi-byte fill costs
  // its full byte length for each copy.
  const auto count = static_cast<std::uint64_t>(left + right);
  const std::size_t size =
      count > (SIZE_MAX - s.size()) / fill.size() ? SIZE_MAX : static_cast<std::size_t>(count) * fill.size() + s.size();
  limits::check_string(size, line);
  // Both the check and the charge come before reserve, so an oversized request fails without
  // allocating.
  r.charge(size, line);
  std::string out;
  out.reserve(size);
  for (std::int64_t i = 0; i < left; ++i) out.append(fill);
  out.append(s);
  for (std::int64_t i = 0; i < right; ++i) out.append(fill);
  return Value::string(std::move(out));
}

Value zfill(RenderScope& r, const Value& self, const SmallVector<Value, 4>& a, int line) {
  const std::string_view s = self.as_string();
  const std::int64_t width = int_arg(a[0], line);
  const auto size = static_cast<std::int64_t>(utf8::count_chars(s));
  // The sign counts toward the current size, so the zeros bring the whole result up to width.
  // Example: "-42".zfill(5) gives margin 2, body "0042", and result "-0042".
  if (width <= size) return self;
  // A leading sign stays in front of the zeros.
  const bool sign = !s.empty() && (s[0] == '+' || s[0] == '-');
  const Value body = padded(r, sign ? s.substr(1) : s, "0", width - size, 0, line);
  if (!sign) return body;
  return Value::string(std::string(1, s[0]) + std::string(body.as_string()));
}

Value expandtabs(RenderScope& r, std::string_view s, int tabsize, int line) {
  std::string out;
  out.reserve(s.size());
  // Characters since the last '\n' or '\r'. A tab advances to the next multiple of tabsize.
  std::int64_t column = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = utf8::next_char(s, i);
    if (c == '\t') {
      // A tab size of 0 or less drops the tabs.
      if (tabsize <= 0) continue;
      // Example: tabsize 4 at column 2 adds 2 spaces, so "ab\tc" becomes "ab  c".
      const std::int64_t spaces = tabsize - column % tabsize;
      // Checked before each run of spaces, since many tabs with a large tab size can grow the text
      // far beyond its input. The whole result is charged once, at the end.
      limits::check_string(out.size() + static_cast<std::uint64_t>(spaces), line);
      out.append(static_cast<std::size_t>(spaces), ' ');
      column += spaces;
      continue;
    }
    out.append(s.substr(start, i - start));
    column = c == '\n' || c == '\r' ? 0 : column + 1;
  }
  r.charge(out.size(), line);
  return Value::string(std::move(out));
}

Value partition(const Value& self, std::string_view sep, bool from_right, int line) {
  // Python raises ValueError("empty separator") here as well.
  if (sep.empty()) fail("empty separator", line);
  const std::string_view s = self.as_string();
  const std::size_t found = from_right ? text::rfind_text(s, sep) : text::find_text(s, sep);
  const Value empty = Value::borrowed({});
  if (found == std::string_view::npos)
    return from_right ? Value::list({empty, empty, self}, true) : Value::list({self, empty, empty}, true);
  // Example: "a-b-c".rpartition("-") gives ("a-b", "-", "c"). All three parts share self's
  // storage.
  return Value::list({part(self, s.substr(0, found)), part(self, s.substr(found, sep.size())),
                      part(self, s.substr(found + sep.size()))}, true);
}

template <class Pred>
bool all_chars(std::string_view s, Pred pred) {
  // Python's is* tests are false on an empty string. isprintable overrides this at its call.
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size())
    if (!pred(utf8::next_char(s, i))) return false;
  return true;
}

bool has_class(std::string_view s, std::uint8_t classes) {
  // `classes` is a bit mask. A character passes if it has any one of the requested classes.
  return all_chars(s, [classes](char32_t c) { return (unicode::char_classes(c) & classes) != 0; });
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  const char32_t first = utf8::next_char(s, i);
  // The first character must be '_' or an identifier start; every later one must be an identifier
  // continuation.
  if (first != '_' && !(unicode::char_classes(first) & unicode::kIdStart)) return false;
  while (i < s.size())
    if (!(unicode::char_classes(utf8::next_char(s, i)) & unicode::kIdContinue)) return false;
  return true;
}

Value text_result(RenderScope& r, std::string out, int line) {
  // Used for results built whole, such as replace. The limit is checked before the size is charged
  // to the render.
  limits::check_string(out.size(), line);
  r.charge(out.size(), line);
  return Value::string(std::move(out));
}

}  // namespace

// Dispatches on `m`. Each case binds and checks its arguments under Python's method name, so error
// messages match Python's. Results of strip, split, splitlines, partition and
// removeprefix/removesuffix are views sharing self's storage, or self itself.
Value call_str_method(RenderScope& r, const Value& self, Method m, CallArgs& args, int line) {
  const std::string_view s = self.as_string();
  switch (m) {
    case Split:
    case Rsplit: {
      // Both sep and maxsplit can be given by keyword. A missing or None sep splits on runs of
      // white space.
      const Bound b = bind_args(args, {"sep", "maxsplit"}, m == Split ? "split" : "rsplit", line);
      std::optional<std::string_view> sep;
      if (b[0] && !b[0]->is_none()) sep = str_arg(*b[0], "must be str or None", line);
      if (sep && sep->empty()) fail("empty separator", line);
      // -1, also the value when maxsplit is absent, splits at every separator.
      const long long maxsplit = b[1] ? int_arg(*b[1], line) : -1;
      const std::vector<std::string_view> views = text::split(s, sep, maxsplit, m == Rsplit);
      // Charged before the values are made: they take three times the views.
      r.charge(views.size() * sizeof(Value), line);
      return Value::list(parts_of(self, views));
    }
    case Strip:
    case Lstrip:
    case Rstrip: {
      const std::string_view name = m == Strip ? "strip" : m == Lstrip ? "lstrip" : "rstrip";
      const auto& a = positional_args(args, 0, 1, name, line);
      // Strips the left end unless the method is rstrip, and the right end unless it is lstrip.
      const std::string_view t = text::strip(s, optional_str(a, 0, name, line), m != Rstrip, m != Lstrip);
      return part(self, t);
    }
    case Startswith:
    case Endswith: {
      const auto& a = positional_args(args, 1, 3, m == Startswith ? "startswith" : "endswith", line);
      return Value::boolean(affix_match(s, a, m == Startswith, line));
    }
    case Upper: positional_args(args, 0, 0, "upper", line); return Value::string(text::upper(s));
    case Lower: positional_args(args, 0, 0, "lower", line); return Value::string(text::lower(s));
    case Title: positional_args(args, 0, 0, "title", line); return Value::string(text::title_python(s));
    case Capitalize: positional_args(args, 0, 0, "capitalize", line); return Value::string(text::capitalize(s));
    case Casefold: positional_args(args, 0, 0, "casefold", line); return Value::string(unicode::casefold(s));
    case Swapcase: positional_args(args, 0, 0, "swapcase", line); return Value::string(unicode::swapcase(s));
    case Replace: {
      const auto& a = positional_args(args, 2, 3, "replace", line);
      const std::string_view from = str_arg(a[0], "replace() argument 1 must be str", line);
      const std::string_view to = str_arg(a[1], "replace() argument 2 must be str", line);
      // Without a count, n=-1 replaces every occurrence.
      const long long n = a.size() > 2 ? int_arg(a[2], line) : -1;
      return text_result(r, text::replace(s, from, to, n), line);
    }
    case Find:
    case Rfind:
    case IndexSub:
    case Rindex: {
      const std::string_view name = m == Find ? "find" : m == Rfind ? "rfind" : m == IndexSub ? "index" : "rindex";
      const auto& a = positional_args(args, 1, 3, name, line);
      const std::int64_t i = search(s, a, m == Rfind || m == Rindex, line);
      // index and rindex raise on -1, where find and rfind return it.
      if (i < 0 && (m == IndexSub || m == Rindex)) fail("substring not found", line);
      return Value::integer(i);
    }
    case CountSub: return Value::integer(count(s, positional_args(args, 1, 3, "count", line), line));
    case Join: {
      const auto& a = positional_args(args, 1, 1, "join", line);
      // Any iterable is accepted. The separator goes only between items, so one item yields that
      // item unchanged.
      Sequence seq = iterate(a[0], line);
      std::string out;
      bool first = true;
      for (const Value& item : seq.get()) {
        if (!item.is_string()) fail("sequence item: expected str instance, " + std::string(type_name(item)) + " found", line);
        if (!first) out.append(s);
        first = false;
        out.append(item.as_string());
        // Checked after each item, so a growing join stops as soon as it passes the limit. The
        // charge comes once, after the loop.
        limits::check_string(out.size(), line);
      }
      r.charge(out.size(), line);
      return Value::string(std::move(out));
    }
    case Center:
    case Ljust:
    case Rjust: {
      const std::string_view name = m == Center ? "center" : m == Ljust ? "ljust" : "rjust";
      const Padding p = padding(s, positional_args(args, 1, 2, name, line), name, line);
      if (p.margin <= 0) return self;
      if (m == Ljust) return padded(r, s, p.fill, 0, p.margin, line);
      if (m == Rjust) return padded(r, s, p.fill, p.margin, 0, line);
      // CPython's split of an odd margin depends on the width's parity.
      const std::int64_t width = int_arg(args.positional[0], line);
      // Example: margin 3 with width 5 gives left = 1 + (3 & 5 & 1) = 2 and right 1. With width 6,
      // left is 1 and right is 2, so "abc".center(6) is " abc  ".
      const std::int64_t left = p.margin / 2 + (p.margin & width & 1);
      return padded(r, s, p.fill, left, p.margin - left, line);
    }
    case Zfill: return zfill(r, self, positional_args(args, 1, 1, "zfill", line), line);
    case Expandtabs: {
      const Bound b = bind_args(args, {"tabsize"}, "expandtabs", line);
      // The tab size defaults to 8, and can also be given by keyword.
      return expandtabs(r, s, b[0] ? c_int_arg(*b[0], line) : 8, line);
    }
    case Partition:
    case Rpartition: {
      const auto& a = positional_args(args, 1, 1, m == Partition ? "partition" : "rpartition", line);
      return partition(self, str_arg(a[0], "must be str", line), m == Rpartition, line);
    }
    case Removeprefix:
    case Removesuffix: {
      const bool prefix = m == Removeprefix;
      const auto& a = positional_args(args, 1, 1, prefix ? "removeprefix" : "removesuffix", line);
      const std::string_view x =
          str_arg(a[0], prefix ? "removeprefix() argument must be str" : "removesuffix() argument must be str", line);
      // An empty affix, or one longer than the text, leaves self unchanged.
      if (x.empty() || x.size() > s.size()) return self;
      if (prefix) return s.substr(0, x.size()) == x ? part(self, s.substr(x.size())) : self;
      return s.substr(s.size() - x.size()) == x ? part(self, s.substr(0, s.size() - x.size())) : self;
    }
    case Isdigit: positional_args(args, 0, 0, "isdigit", line); return Value::boolean(has_class(s, unicode::kDigit));
    case Isdecimal:
      positional_args(args, 0, 0, "isdecimal", line);
      return Value::boolean(has_class(s, unicode::kDecimal));
    case Isnumeric:
      positional_args(args, 0, 0, "isnumeric", line);
      return Value::boolean(has_class(s, unicode::kNumeric));
    case Isalpha: positional_args(args, 0, 0, "isalpha", line); return Value::boolean(has_class(s, unicode::kAlpha));
    case Isalnum:
      positional_args(args, 0, 0, "isalnum", line);
      return Value::boolean(all_chars(s, unicode::is_alnum));
    case Isspace: positional_args(args, 0, 0, "isspace", line); return Value::boolean(has_class(s, unicode::kSpace));
    case Isprintable:
      positional_args(args, 0, 0, "isprintable", line);
      // Unlike the other is* tests, an empty string counts as printable.
      return Value::boolean(s.empty() || has_class(s, unicode::kPrintable));
    case Isascii: {
      positional_args(args, 0, 0, "isascii", line);
      // Checking bytes is enough: every byte of a multi-byte UTF-8 character is 0x80 or above. An
      // empty string gives true.
      for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return Value::boolean(false);
      return Value::boolean(true);
    }
    case Isidentifier: positional_args(args, 0, 0, "isidentifier", line); return Value::boolean(is_identifier(s));
    case Islower: positional_args(args, 0, 0, "islower", line); return Value::boolean(text::is_lower(s));
    case Isupper: positional_args(args, 0, 0, "isupper", line); return Value::boolean(text::is_upper(s));
    case Istitle: positional_args(args, 0, 0, "istitle", line); return Value::boolean(unicode::is_title(s));
    case Splitlines: {
      const Bound b = bind_args(args, {"keepends"}, "splitlines", line);
      // Any non-zero int keeps the line breaks.
      const bool keepends = b[0] && c_int_arg(*b[0], line) != 0;
      const std::vector<std::string_view> views = text::splitlines(s, keepends);
      r.charge(views.size() * sizeof(Value), line);
      return Value::list(parts_of(self, views));
    }
    default: break;
  }
  // Reached by any Method the switch does not handle.
  fail("unknown method", line);
}

}  // namespace tessil::jinja
