// Looks up the Python methods of strings, maps, lists, tuples and the loop
// object, and calls them; str.format is here, the others apart.
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/builtins/container_methods.hpp"
#include "engines/jinja/pycompat/method_ids.hpp"
#include "engines/jinja/builtins/methods.hpp"
#include "engines/jinja/value/objects.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"
#include "engines/jinja/pycompat/str_format.hpp"
#include "engines/jinja/pycompat/str_methods.hpp"

namespace tessil::jinja {
namespace {

// Pairs a Python method name with its Method id; the tables below rely on the names being ordered
// by length.
struct Entry {
  std::string_view name;
  Method id;
};
// Sorted by the names' sizes (see lookup).
constexpr Entry kStringMethods[] = {
    {"find", Find}, {"join", Join},
    {"split", Split}, {"strip", Strip}, {"upper", Upper}, {"lower", Lower}, {"title", Title}, {"rfind", Rfind},
    {"count", CountSub}, {"index", IndexSub}, {"ljust", Ljust}, {"rjust", Rjust}, {"zfill", Zfill},
    {"rsplit", Rsplit}, {"lstrip", Lstrip}, {"rstrip", Rstrip}, {"format", Format}, {"center", Center},
    {"rindex", Rindex},
    {"replace", Replace}, {"isdigit", Isdigit}, {"isalpha", Isalpha}, {"isalnum", Isalnum}, {"isspace", Isspace},
    {"islower", Islower}, {"isupper", Isupper}, {"isascii", Isascii}, {"istitle", Istitle},
    {"endswith", Endswith}, {"casefold", Casefold}, {"swapcase", Swapcase},
    {"isnumeric", Isnumeric}, {"isdecimal", Isdecimal}, {"partition", Partition},
    {"startswith", Startswith}, {"capitalize", Capitalize}, {"splitlines", Splitlines}, {"expandtabs", Expandtabs},
    {"format_map", FormatMap},
    {"rpartition", Rpartition},
    {"isprintable", Isprintable},
    {"removeprefix", Removeprefix}, {"removesuffix", Removesuffix}, {"isidentifier", Isidentifier},
};
// Ordered by name length: get (3), keys and copy (4), items (5), values (6), fromkeys (8).
constexpr Entry kMapMethods[] = {
    {"get", Get}, {"keys", Keys}, {"copy", MapCopy}, {"items", Items}, {"values", Values}, {"fromkeys", Fromkeys},
};
// list.copy is the one a tuple lacks.
constexpr Entry kListMethods[] = {{"copy", ListCopy}, {"count", CountItem}, {"index", IndexItem}};
constexpr Entry kTupleMethods[] = {{"count", CountItem}, {"index", IndexItem}};
constexpr Entry kLoopMethods[] = {{"cycle", Cycle}, {"changed", Changed}};

// Holds a copy of the receiver together with the method id, so that s.upper evaluated first and
// called later reaches call_method exactly as a direct call would.
struct BoundMethod final : CallableObj {
  Value self;
  int method;
  BoundMethod(Value s, int m) : self(std::move(s)), method(m) {}
  Value call(Renderer& r, CallArgs& args, int line) const override { return call_method(r, self, method, args, line); }
  std::string_view name() const override { return "method"; }
};

// Only format and format_map are handled here, because they need the engine's attribute and item
// lookups for their fields and charge their output size; every other string method goes to
// call_str_method with the renderer's scope.
Value string_method(Renderer& r, const Value& self, Method m, CallArgs& args, int line) {
  switch (m) {
    case Format:
    case FormatMap: {
      Value out = str_format(self, args, m == FormatMap, FieldLookups{&get_attr, &get_item}, line);
      r.charge(out.as_string().size(), line);
      return out;
    }
    default: return call_str_method(r.scope(), self, m, args, line);
  }
}

Value loop_method(const Value& self, Method m, CallArgs& args, int line) {
  LoopObj& loop = self.as_loop();
  if (m == Cycle) {
    if (args.positional.empty()) fail("no items for cycling given", line);
    // Picks an argument by loop.index0 modulo the argument count: index0 5 with three items gives
    // the item at index 2.
    return args.positional[static_cast<std::size_t>(loop.index0) % args.positional.size()];
  }
  // changed(*values): true when the values differ from the previous call's.
  Value current = Value::list(args.positional.to_vector());
  // The first call always returns true because changed_called starts false; on later calls equal
  // values return false and leave the stored values unchanged.
  if (loop.changed_called && equals(current, loop.changed_last)) return Value::boolean(false);
  loop.changed_called = true;
  loop.changed_last = std::move(current);
  return Value::boolean(true);
}

// Item and attribute lookups ask here for every name (content['type']):
// entries are sorted by size, so the search skips to the names of the right
// size and stops after them.
template <std::size_t N>
int lookup(const Entry (&table)[N], std::string_view name) {
  // Looking up "keys" in the map table skips "get", which is shorter, matches "keys" at once, and
  // would stop at "items" had nothing of length 4 matched.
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
  // Fails if any name is longer than the name after it, so the static_assert below stops the build
  // if an entry is added out of order.
  for (std::size_t i = 1; i < N; ++i)
    if (table[i - 1].name.size() > table[i].name.size()) return false;
  return true;
}
static_assert(sorted_by_size(kStringMethods) && sorted_by_size(kMapMethods) && sorted_by_size(kListMethods) &&
              sorted_by_size(kTupleMethods) && sorted_by_size(kLoopMethods));

// The string table is long: kStringsOfSize[n] is where its names of size n
// start, so its lookup compares only names of the right size.
constexpr std::size_t kLongestStringMethod = 12;
// start[n] counts the names shorter than n, which is the index where names of length n begin: find
// and join are the only 4-letter names and none are shorter, so start[4] is 0 and start[5] is 2.
constexpr auto kStringsOfSize = [] {
  std::array<std::uint8_t, kLongestStringMethod + 2> start{};
  for (std::size_t n = 0; n < start.size(); ++n)
    for (const Entry& e : kStringMethods)
      if (e.name.size() < n) ++start[n];
  return start;
}();
// The last slot counts every name, which holds only if no name is longer than
// kLongestStringMethod.
static_assert(kStringsOfSize.back() == std::size(kStringMethods));

int lookup_string(std::string_view name) {
  const std::size_t n = name.size();
  // Longer names are rejected first, which also keeps kStringsOfSize[n + 1] inside the array.
  if (n > kLongestStringMethod) return -1;
  for (std::size_t i = kStringsOfSize[n]; i < kStringsOfSize[n + 1]; ++i)
    if (std::memcmp(kStringMethods[i].name.data(), name.data(), n) == 0) return kStringMethods[i].id;
  return -1;
}

}  // namespace

// Returns the method's id, or -1 when the kind has no method of that name; a list flagged as a
// tuple uses the tuple table, so tuple.copy is not found.
int find_method(const Value& self, std::string_view name) {
  switch (self.kind()) {
    case Kind::String: return lookup_string(name);
    case Kind::Map: return lookup(kMapMethods, name);
    case Kind::List: return self.as_list().tuple ? lookup(kTupleMethods, name) : lookup(kListMethods, name);
    case Kind::Loop: return lookup(kLoopMethods, name);
    default: return -1;
  }
}

Value bound_method(const Value& self, int method) { return make_callable(make_ref<BoundMethod>(self, method)); }

Value call_method(Renderer& r, const Value& self, int method, CallArgs& args, int line) {
  // Every method call is charged the receiver's scan cost before it runs, whatever the method is.
  r.charge(scan_cost(self), line);
  const auto m = static_cast<Method>(method);
  switch (self.kind()) {
    case Kind::String: return string_method(r, self, m, args, line);
    case Kind::Map: return call_map_method(r, self, m, args, line);
    case Kind::List: return call_list_method(r, self, m, args, line);
    case Kind::Loop: return loop_method(self, m, args, line);
    // Kinds with no method table reach this branch and fail.
    default: fail("unknown method", line);
  }
}

}  // namespace tessil::jinja
