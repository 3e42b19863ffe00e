// Python methods of strings, maps and the loop object.
#include <cstring>
#include <memory>
#include <string>

#include "engines/jinja/runtime/builtins.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/runtime/methods.hpp"
#include "engines/jinja/runtime/objects.hpp"
#include "engines/jinja/runtime/operations.hpp"
#include "engines/jinja/runtime/renderer.hpp"
#include "engines/jinja/runtime/str_format.hpp"
#include "engines/jinja/runtime/text.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

// Method numbers shared by every table. find_method hands one out and call_method casts it back,
// dispatching on the receiver's kind, so a number only means something together with the kind it
// was found for.
enum Method : int {
  // str
  Split, Rsplit, Strip, Lstrip, Rstrip, Startswith, Endswith, Upper, Lower, Title, Capitalize, Replace, Find,
  Rfind, CountSub, Join, Format, FormatMap, Isdigit, Isalpha, Isalnum, Isspace, Islower, Isupper, Splitlines,
  // dict
  Items, Keys, Values, Get,
  // loop
  Cycle, Changed,
};

struct Entry {
  std::string_view name;
  Method id;
};
// Sorted by the names' sizes (see lookup).
constexpr Entry kStringMethods[] = {
    {"find", Find}, {"join", Join},
    {"split", Split}, {"strip", Strip}, {"upper", Upper}, {"lower", Lower}, {"title", Title}, {"rfind", Rfind},
    {"count", CountSub},
    {"rsplit", Rsplit}, {"lstrip", Lstrip}, {"rstrip", Rstrip}, {"format", Format},
    {"replace", Replace}, {"isdigit", Isdigit}, {"isalpha", Isalpha}, {"isalnum", Isalnum}, {"isspace", Isspace},
    {"islower", Islower}, {"isupper", Isupper},
    {"endswith", Endswith},
    {"startswith", Startswith}, {"capitalize", Capitalize}, {"splitlines", Splitlines}, {"format_map", FormatMap},
};
// Must list the same names as is_map_method, which get_attr asks before the map's keys; the
// static_assert below checks only the size order.
constexpr Entry kMapMethods[] = {{"get", Get}, {"keys", Keys}, {"items", Items}, {"values", Values}};
constexpr Entry kLoopMethods[] = {{"cycle", Cycle}, {"changed", Changed}};

// What reading s.split yields before any call: it keeps its receiver and forwards a later call to
// call_method, which charges the scan cost at that point.
struct BoundMethod final : CallableObj {
  Value self;
  int method;
  BoundMethod(Value s, int m) : self(std::move(s)), method(m) {}
  Value call(Renderer& r, CallArgs& args, int line) const override { return call_method(r, self, method, args, line); }
  std::string_view name() const override { return "method"; }
};

// Absent or None gives nullopt, and any other non-string fails. The text is copied into the
// caller's storage, so the view outlives the argument; with one storage per call, one call can
// hold only one such argument.
std::optional<std::string_view> optional_str(const Value* v, std::string& storage, std::string_view method, int line) {
  if (!v || v->is_none()) return std::nullopt;
  if (!v->is_string()) fail(std::string(method) + " arg must be None or str", line);
  storage = std::string(v->as_string());
  return std::string_view(storage);
}

// Each view must point into self.as_string(), since its offset is taken by pointer difference; the
// results are substrings of self rather than new text.
std::vector<Value> parts_of(const Value& self, const std::vector<std::string_view>& parts) {
  std::vector<Value> out;
  out.reserve(parts.size());
  const std::string_view s = self.as_string();
  for (std::string_view p : parts) out.push_back(self.substr(static_cast<std::size_t>(p.data() - s.data()), p.size()));
  return out;
}

// startswith / endswith accept a string or a tuple of strings.
bool affix_match(std::string_view s, const Value& arg, bool prefix, int line) {
  // A candidate longer than s never matches; otherwise the head or tail of the same size is
  // compared, so an empty candidate always matches.
  auto one = [&](const Value& v) {
    if (!v.is_string()) fail("startswith/endswith arg must be str or a tuple of str", line);
    const std::string_view a = v.as_string();
    if (a.size() > s.size()) return false;
    return prefix ? s.substr(0, a.size()) == a : s.substr(s.size() - a.size()) == a;
  };
  // A list or tuple matches when any element does. Elements are checked for being strings only as
  // they are reached, so elements after a match are not checked, and an empty one gives false.
  if (arg.is(Kind::List)) {
    for (const Value& v : arg.as_list().items)
      if (one(v)) return true;
    return false;
  }
  return one(arg);
}

// True when every UTF-8 character of s satisfies pred; an empty string gives false.
template <class Pred>
bool all_chars(std::string_view s, Pred pred) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size())
    if (!pred(utf8::next_char(s, i))) return false;
  return true;
}

// Results that are views from the text helpers become substrings of self, while newly built text
// is charged to the renderer by its byte size.
Value string_method(Renderer& r, const Value& self, Method m, CallArgs& args, int line) {
  const std::string_view s = self.as_string();
  std::string storage;
  switch (m) {
    case Split:
    case Rsplit: {
      const Bound b = bind_args(args, {"sep", "maxsplit"}, m == Split ? "split" : "rsplit", line);
      const auto sep = optional_str(b[0], storage, "split", line);
      if (sep && sep->empty()) fail("empty separator", line);
      // A missing or non-integer maxsplit means no limit (-1).
      const long long maxsplit = b[1] ? (b[1]->is_integral() ? b[1]->as_int() : -1) : -1;
      const std::vector<std::string_view> views = text::split(s, sep, maxsplit, m == Rsplit);
      // Charged before the values are made: they take three times the views.
      r.charge(views.size() * sizeof(Value), line);
      return Value::list(parts_of(self, views));
    }
    case Strip:
    case Lstrip:
    case Rstrip: {
      const Bound b = bind_args(args, {"chars"}, "strip", line);
      const auto chars = optional_str(b[0], storage, "strip", line);
      // strip trims both ends, lstrip only the left and rstrip only the right; the result shares
      // self's bytes through the offset of t.
      const std::string_view t = text::strip(s, chars, m != Rstrip, m != Lstrip);
      return self.substr(static_cast<std::size_t>(t.data() - s.data()), t.size());
    }
    case Startswith:
    case Endswith: {
      const Bound b = bind_args(args, {"prefix"}, m == Startswith ? "startswith" : "endswith", line);
      if (!b[0]) fail("startswith/endswith takes at least 1 argument", line);
      return Value::boolean(affix_match(s, *b[0], m == Startswith, line));
    }
    case Upper: bind_args(args, {}, "upper", line); return Value::string(text::upper(s));
    case Lower: bind_args(args, {}, "lower", line); return Value::string(text::lower(s));
    case Title: bind_args(args, {}, "title", line); return Value::string(text::title_python(s));
    case Capitalize: bind_args(args, {}, "capitalize", line); return Value::string(text::capitalize(s));
    case Replace: {
      const Bound b = bind_args(args, {"old", "new", "count"}, "replace", line);
      if (!b[0] || !b[1] || !b[0]->is_string() || !b[1]->is_string()) fail("replace() arguments must be str", line);
      // A missing or non-integer count replaces every occurrence. The size limit is checked before
      // the memory charge.
      const long long count = b[2] && b[2]->is_integral() ? b[2]->as_int() : -1;
      std::string out = text::replace(s, b[0]->as_string(), b[1]->as_string(), count);
      limits::check_string(out.size(), line);
      r.charge(out.size(), line);
      return Value::string(std::move(out));
    }
    case Find:
    case Rfind:
    case CountSub: {
      const Bound b = bind_args(args, {"sub"}, m == Find ? "find" : m == Rfind ? "rfind" : "count", line);
      if (!b[0] || !b[0]->is_string()) fail("must be str", line);
      const std::string_view sub = b[0]->as_string();
      if (m == CountSub) {
        // An empty sub counts the places between and around characters: "abc".count("") gives 3 +
        // 1 = 4.
        if (sub.empty()) return Value::integer(static_cast<std::int64_t>(utf8::count_chars(s) + 1));
        std::int64_t n = 0;
        // Each search resumes after the previous match's end, so matches never overlap:
        // "aaaa".count("aa") gives 2.
        for (std::size_t at = text::find_text(s, sub); at != std::string_view::npos; at = text::find_text(s, sub, at + sub.size()))
          ++n;
        return Value::integer(n);
      }
      const std::size_t at = m == Find ? text::find_text(s, sub) : text::rfind_text(s, sub);
      if (at == std::string_view::npos) return Value::integer(-1);
      // The byte offset is turned into a character index, so "é1".find("1") gives 1, not 2.
      return Value::integer(static_cast<std::int64_t>(text::char_index(s, at)));
    }
    case Join: {
      const Bound b = bind_args(args, {"iterable"}, "join", line);
      if (!b[0]) fail("join() takes exactly one argument", line);
      Sequence seq = iterate(*b[0], line);
      std::string out;
      bool first = true;
      // Every item must already be a string. The running size is checked after each append, so an
      // overlong join fails early, before the total is charged.
      for (const Value& item : seq.get()) {
        if (!item.is_string()) fail("sequence item: expected str instance, " + std::string(type_name(item)) + " found", line);
        if (!first) out.append(s);
        first = false;
        out.append(item.as_string());
        limits::check_string(out.size(), line);
      }
      r.charge(out.size(), line);
      return Value::string(std::move(out));
    }
    case Format:
    case FormatMap: {
      Value out = str_format(self, args, m == FormatMap, line);
      r.charge(out.as_string().size(), line);
      return out;
    }
    case Isdigit:
      bind_args(args, {}, "isdigit", line);
      return Value::boolean(all_chars(s, [](char32_t c) { return c >= '0' && c <= '9'; }));
    case Isalpha:
      bind_args(args, {}, "isalpha", line);
      // Letters are word characters other than '_' and ASCII digits; isalnum below keeps those
      // digits.
      return Value::boolean(all_chars(s, [](char32_t c) { return text::is_word_char(c) && c != '_' && !(c >= '0' && c <= '9'); }));
    case Isalnum:
      bind_args(args, {}, "isalnum", line);
      return Value::boolean(all_chars(s, [](char32_t c) { return text::is_word_char(c) && c != '_'; }));
    case Isspace: bind_args(args, {}, "isspace", line); return Value::boolean(all_chars(s, text::is_py_space));
    case Islower: bind_args(args, {}, "islower", line); return Value::boolean(text::is_lower(s));
    case Isupper: bind_args(args, {}, "isupper", line); return Value::boolean(text::is_upper(s));
    case Splitlines: {
      bind_args(args, {}, "splitlines", line);
      const std::vector<std::string_view> views = text::splitlines(s);
      r.charge(views.size() * sizeof(Value), line);
      return Value::list(parts_of(self, views));
    }
    default: break;
  }
  // Reached for a method number from another kind's table.
  fail("unknown method", line);
}

// items, keys and values copy the entries into a new list in the map's own entry order; items
// makes each pair a two-element tuple.
Value map_method(const Value& self, Method m, CallArgs& args, int line) {
  const MapObj& map = self.as_map();
  switch (m) {
    case Items: {
      bind_args(args, {}, "items", line);
      std::vector<Value> out;
      out.reserve(map.entries.size());
      for (const auto& [k, v] : map.entries) out.push_back(Value::list({k, v}, true));
      return Value::list(std::move(out));
    }
    case Keys:
    case Values: {
      bind_args(args, {}, m == Keys ? "keys" : "values", line);
      std::vector<Value> out;
      out.reserve(map.entries.size());
      for (const auto& [k, v] : map.entries) out.push_back(m == Keys ? k : v);
      return Value::list(std::move(out));
    }
    case Get: {
      const Bound b = bind_args(args, {"key", "default"}, "get", line);
      if (!b[0]) fail("get expected at least 1 argument", line);
      // A missing key does not fail: it gives the default, or None when none was passed.
      if (const Value* v = map.find(*b[0])) return *v;
      return b[1] ? *b[1] : Value::none();
    }
    default: break;
  }
  fail("unknown method", line);
}

Value loop_method(const Value& self, Method m, CallArgs& args, int line) {
  LoopObj& loop = self.as_loop();
  if (m == Cycle) {
    if (args.positional.empty()) fail("no items for cycling given", line);
    // Keyword arguments are ignored. With three arguments, index0 4 gives 4 % 3 = 1, the second
    // argument.
    return args.positional[static_cast<std::size_t>(loop.index0) % args.positional.size()];
  }
  // changed(*values): true when the values differ from the previous call's.
  Value current = Value::list(args.positional.to_vector());
  // The first call always gives true. Later calls compare the whole argument list by value with
  // the one stored last, and the new list is stored only when they differ.
  if (loop.changed_called && equals(current, loop.changed_last)) return Value::boolean(false);
  loop.changed_called = true;
  loop.changed_last = std::move(current);
  return Value::boolean(true);
}

// Item and attribute lookups on strings ask here for every name
// (content['type']): entries are sorted by size, so the search skips to
// the names of the right size and stops after them.
template <std::size_t N>
int lookup(const Entry (&table)[N], std::string_view name) {
  // Relies on ascending sizes: shorter names are skipped, the first longer name ends the search,
  // and only names of equal size are compared byte by byte. For example, "upper" compares split,
  // strip and upper.
  const std::size_t n = name.size();
  for (const Entry& e : table) {
    if (e.name.size() < n) continue;
    if (e.name.size() > n) break;
    if (std::memcmp(e.name.data(), name.data(), n) == 0) return e.id;
  }
  return -1;
}

template <std::size_t N>
constexpr bool sorted_by_size(const Entry (&table)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    if (table[i - 1].name.size() > table[i].name.size()) return false;
  return true;
}
// Stops the build if a table is reordered in a way that would make lookup miss names.
static_assert(sorted_by_size(kStringMethods) && sorted_by_size(kMapMethods) && sorted_by_size(kLoopMethods));

}  // namespace

// Only strings, maps and loops have methods; every other kind gives -1, which get_attr treats as
// having no such method.
int find_method(const Value& self, std::string_view name) {
  switch (self.kind()) {
    case Kind::String: return lookup(kStringMethods, name);
    case Kind::Map: return lookup(kMapMethods, name);
    case Kind::Loop: return lookup(kLoopMethods, name);
    default: return -1;
  }
}

Value bound_method(const Value& self, int method) { return make_callable(make_ref<BoundMethod>(self, method)); }

Value call_method(Renderer& r, const Value& self, int method, CallArgs& args, int line) {
  // Every call is charged the receiver's scan_cost before dispatch, whether or not the method
  // reads all of it.
  r.charge(scan_cost(self), line);
  const auto m = static_cast<Method>(method);
  switch (self.kind()) {
    case Kind::String: return string_method(r, self, m, args, line);
    case Kind::Map: return map_method(self, m, args, line);
    case Kind::Loop: return loop_method(self, m, args, line);
    default: fail("unknown method", line);
  }
}

}  // namespace tessil::jinja
