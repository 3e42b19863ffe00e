// The methods of dict, list and tuple values that Jinja2's sandbox allows.
#include "engines/jinja/builtins/container_methods.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/pycompat/method_args.hpp"
#include "engines/jinja/value/objects.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"

namespace tessil::jinja {
namespace {

// dict.fromkeys(iterable, value=None): a repeated key keeps its first place.
Value fromkeys(Renderer& r, const SmallVector<Value, 4>& a, int line) {
  // Without a second argument every key maps to none.
  const Value value = a.size() > 1 ? a[1] : Value::none();
  Sequence seq = iterate(a[0], line);
  std::vector<std::pair<Value, Value>> entries;
  // A string equals no other kind of key: strings are found by hash, the
  // others compared one by one, each comparison charged so that many of
  // them fail on the work limit instead of running for long.
  std::unordered_set<std::string_view> strings;
  // Indexes into `entries` of the keys that are not strings, the only ones compared one by one.
  std::vector<std::size_t> others;
  for (const Value& k : seq.get()) {
    // An unhashable key fails here, before it is compared with anything.
    check_hashable(k, line);
    bool seen = false;
    if (k.is_string()) {
      // The insert reports a repeat when `second` is false; the views point into keys held by
      // `seq`, which lives until the function returns.
      seen = !strings.insert(k.as_string()).second;
    } else {
      // Charged before the scan and in proportion to it: the n-th such key costs n comparisons.
      r.charge(others.size() * sizeof(Value), line);
      for (const std::size_t i : others)
        if (equals(entries[i].first, k)) {
          seen = true;
          break;
        }
      // Recorded before the emplace below, so entries.size() is the index the new entry will take.
      if (!seen) others.push_back(entries.size());
    }
    if (!seen) entries.emplace_back(k, value);
  }
  // The new map holds two values per entry.
  r.charge(entries.size() * 2 * sizeof(Value), line);
  return Value::map(std::move(entries));
}

}  // namespace

// Each case first checks the number of positional arguments it allows (minimum, maximum) under
// Python's method name, then works on the map's entries in their stored order.
Value call_map_method(Renderer& r, const Value& self, Method m, CallArgs& args, int line) {
  const MapObj& map = self.as_map();
  switch (m) {
    case Items: {
      positional_args(args, 0, 0, "items", line);
      std::vector<Value> out;
      out.reserve(map.entries.size());
      // Each pair is built as a two-item tuple, the form Python's items() yields.
      for (const auto& [k, v] : map.entries) out.push_back(Value::list({k, v}, true));
      return Value::list(std::move(out));
    }
    case Keys:
    case Values: {
      positional_args(args, 0, 0, m == Keys ? "keys" : "values", line);
      std::vector<Value> out;
      out.reserve(map.entries.size());
      for (const auto& [k, v] : map.entries) out.push_back(m == Keys ? k : v);
      return Value::list(std::move(out));
    }
    case Get: {
      // get(key, default=None): a missing key gives the second argument, or none.
      const auto& a = positional_args(args, 1, 2, "get", line);
      // Only lists and maps can be unhashable: a string key skips the call.
      if (a[0].is(Kind::List) || a[0].is(Kind::Map)) check_hashable(a[0], line);
      if (const Value* v = map.find(a[0])) return *v;
      return a.size() > 1 ? a[1] : Value::none();
    }
    case MapCopy: {
      positional_args(args, 0, 0, "copy", line);
      r.charge(map.entries.size() * 2 * sizeof(Value), line);
      return Value::map(map.entries.to_vector());
    }
    case Fromkeys: return fromkeys(r, positional_args(args, 1, 2, "fromkeys", line), line);
    default: break;
  }
  // Reached for a method id the switch does not handle; fail ends the call with an error.
  fail("unknown method", line);
}

Value call_list_method(Renderer& r, const Value& self, Method m, CallArgs& args, int line) {
  const ListObj& list = self.as_list();
  switch (m) {
    case CountItem: {
      const auto& a = positional_args(args, 1, 1, "count", line);
      std::int64_t n = 0;
      // equals gives a bool, so each matching item adds one.
      for (const Value& v : list.items) n += equals(v, a[0]);
      return Value::integer(n);
    }
    case IndexItem: {
      const auto& a = positional_args(args, 1, 3, "index", line);
      const auto size = static_cast<std::int64_t>(list.items.size());
      std::int64_t start = slice_index(a.size() > 1 ? &a[1] : nullptr, false, line).value_or(0);
      std::int64_t stop = slice_index(a.size() > 2 ? &a[2] : nullptr, false, line).value_or(size);
      // The loop below indexes the items directly, so after this call start and stop must lie
      // within [0, size].
      adjust_indices(start, stop, size);
      for (std::int64_t i = start; i < stop; ++i)
        if (equals(list.items[static_cast<std::size_t>(i)], a[0])) return Value::integer(i);
      // A tuple's message does not name the value; a list's shows its repr.
      if (list.tuple) fail("tuple.index(x): x not in tuple", line);
      std::string message;
      append_repr(message, a[0]);
      fail(message + " is not in list", line);
    }
    case ListCopy: {
      positional_args(args, 0, 0, "copy", line);
      r.charge(list.items.size() * sizeof(Value), line);
      return Value::list(list.items.to_vector());
    }
    default: break;
  }
  fail("unknown method", line);
}

}  // namespace tessil::jinja
