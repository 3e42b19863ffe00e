// Array filters. A non-array input is treated as a one-element array (nil
// as an empty one), objects as one item, ranges as their integers.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "engines/liquid/runtime/compare.hpp"
#include "engines/liquid/runtime/filters.hpp"
#include "engines/liquid/runtime/format.hpp"
#include "engines/liquid/limits.hpp"
#include "unicode/case_map.hpp"
#include "unicode/utf8.hpp"

namespace tessil::liquid {
namespace {

// An object is wrapped as a single item. Everything else goes through to_array, whose failure is
// returned as is.
Result<Array, std::string> items_of(const Value& v) {
  if (v.is_object()) return Array{v};
  return to_array(v);
}

// Flattens nested arrays (join and the other array filters see a flat list).
void flatten_into(const Value& v, Array& out) {
  // Recursion goes as deep as the value's nesting, so [1, [2, [3]]] yields 1, 2, 3.
  if (v.is_array()) {
    for (const Value& e : v.as_array()) flatten_into(e, out);
  } else {
    out.push_back(v);
  }
}

Result<Array, std::string> flat_items(const Value& v) {
  auto items = items_of(v);
  if (!items) return items;
  Array out;
  for (const Value& e : items.value()) flatten_into(e, out);
  return out;
}

// Returns nullptr both for non-objects and for a missing key, and every caller here treats the two
// alike.
const Value* property(const Value& item, const std::string& key) {
  if (!item.is_object()) return nullptr;
  return item.as_object().find(key);
}

// Sorts with `less`, which may fail on incomparable values; nils go last.
template <class Key>
FilterResult sort_by(Array items, Key key) {
  // The comparator cannot return an error, so the first failure is recorded and reported after the
  // sort ends. Later failing comparisons just answer false.
  std::string error;
  std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
    const Value ka = key(a);
    const Value kb = key(b);
    // A nil key sorts after every non-nil key. Two nils compare equal, so stable_sort keeps their
    // order.
    if (ka.is_nil() || kb.is_nil()) return !ka.is_nil() && kb.is_nil();
    auto lt = compare(ka, CompareOp::Lt, kb);
    if (!lt) {
      if (error.empty()) error = "cannot sort values of incompatible types";
      return false;
    }
    return lt.value();
  });
  if (!error.empty()) return unexpected(std::move(error));
  return Value(std::move(items));
}

}  // namespace

FilterResult filter_join(const Value& in, const FilterArgs& a) {
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  // The default glue is one space, so [1, 2] joins to "1 2". The size check runs after each
  // element, so an oversized join stops early.
  const std::string glue = a.count > 0 ? to_text(a[0]) : std::string(" ");
  std::string out;
  bool first = true;
  for (const Value& e : items.value()) {
    if (!first) out += glue;
    first = false;
    out += to_text(e);
    if (out.size() > limits::kMaxOutputBytes) return unexpected(std::string("string exceeds the limit of 64 MiB"));
  }
  return Value(std::move(out));
}

FilterResult filter_first(const Value& in, const FilterArgs&) {
  // An empty array or empty range gives nil.
  if (in.is_array()) return in.as_array().empty() ? Value() : in.as_array().front();
  if (in.is_range()) return in.as_range().size() == 0 ? Value() : Value(in.as_range().first);
  // An object's first entry comes back as a [key, value] array; last has no such case and gives
  // nil for objects.
  if (in.is_object() && !in.as_object().entries.empty()) {
    const auto& e = in.as_object().entries.front();
    return Value(Array{Value(e.first), e.second});
  }
  return Value();
}

FilterResult filter_last(const Value& in, const FilterArgs&) {
  if (in.is_array()) return in.as_array().empty() ? Value() : in.as_array().back();
  if (in.is_range()) return in.as_range().size() == 0 ? Value() : Value(in.as_range().last);
  return Value();
}

FilterResult filter_size(const Value& in, const FilterArgs&) {
  if (in.is_array()) return Value(static_cast<std::int64_t>(in.as_array().size()));
  // Strings count UTF-8 characters, not bytes, so "héllo" has size 5.
  if (in.is_string()) return Value(static_cast<std::int64_t>(utf8::count_chars(in.as_string())));
  if (in.is_object()) return Value(static_cast<std::int64_t>(in.as_object().entries.size()));
  if (in.is_range()) return Value(in.as_range().size());
  if (in.is_int()) return Value(std::int64_t{8});  // the byte size of a machine integer
  // Any other kind of value has size 0.
  return Value(std::int64_t{0});
}

FilterResult filter_reverse(const Value& in, const FilterArgs&) {
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  std::reverse(items.value().begin(), items.value().end());
  return Value(std::move(items.value()));
}

FilterResult filter_sort(const Value& in, const FilterArgs& a) {
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  // Without a key, items compare by value. With a key, they compare by that property; items
  // lacking it count as nil and go last.
  if (a.count == 0) return sort_by(std::move(items.value()), [](const Value& v) { return v; });
  const std::string key = to_text(a[0]);
  return sort_by(std::move(items.value()), [&](const Value& v) {
    const Value* p = property(v, key);
    return p ? *p : Value();
  });
}

FilterResult filter_sort_natural(const Value& in, const FilterArgs& a) {
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  const std::string key = a.count > 0 ? to_text(a[0]) : std::string();
  return sort_by(std::move(items.value()), [&](const Value& v) {
    // Keys become lowercased text, so mixed types compare as strings instead of failing, and ["b",
    // "A"] sorts to "A", "b".
    const Value* p = a.count > 0 ? property(v, key) : &v;
    if (p == nullptr || p->is_nil()) return Value();
    // Ruby's casecmp, which orders sort_natural, folds ASCII letters only.
    return Value(unicode::ascii_lower(to_text(*p)));
  });
}

FilterResult filter_uniq(const Value& in, const FilterArgs& a) {
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  const std::string key = a.count > 0 ? to_text(a[0]) : std::string();
  Array out;
  // Uniqueness is strict: 1, 1.0 and "1" are different values; the inspect
  // form tells them apart.
  std::unordered_set<std::string> seen;
  for (const Value& v : items.value()) {
    const Value* k = &v;
    if (a.count > 0) {
      // An item lacking the property, or one that is not an object, gets the id "nil", so all such
      // items collapse into the first of them.
      k = property(v, key);
    }
    std::string id;
    if (k != nullptr) append_inspect(id, *k);
    else id = "nil";
    // insert reports whether the id was new; only then is the item kept, so the first occurrence
    // wins.
    if (seen.insert(std::move(id)).second) out.push_back(v);
  }
  return Value(std::move(out));
}

FilterResult filter_map(const Value& in, const FilterArgs& a) {
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  // map requires exactly one argument in the table, so a[0] always exists here.
  const std::string key = to_text(a[0]);
  Array out;
  out.reserve(items.value().size());
  for (const Value& v : items.value()) {
    // Nil items map to nil, but any other non-object item fails the whole filter.
    if (v.is_object()) {
      const Value* p = v.as_object().find(key);
      out.push_back(p ? *p : Value());
    } else if (v.is_nil()) {
      out.emplace_back();
    } else {
      return unexpected("cannot select the property '" + key + "'");
    }
  }
  return Value(std::move(out));
}

FilterResult filter_where(const Value& in, const FilterArgs& a) {
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  const std::string key = to_text(a[0]);
  Array out;
  for (const Value& v : items.value()) {
    const Value* p = property(v, key);
    // With a value argument, keeps items whose property equals it. Without one, keeps items whose
    // property is truthy.
    const bool keep = a.count > 1 ? (p != nullptr && equals(*p, a[1])) : (p != nullptr && p->truthy());
    if (keep) out.push_back(v);
  }
  return Value(std::move(out));
}

FilterResult filter_compact(const Value& in, const FilterArgs& a) {
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  const std::string key = a.count > 0 ? to_text(a[0]) : std::string();
  Array out;
  for (const Value& v : items.value()) {
    // Without a key, drops nil items. With a key, drops items whose property is missing or nil,
    // non-objects included.
    const Value* p = a.count > 0 ? property(v, key) : &v;
    if (p != nullptr && !p->is_nil()) out.push_back(v);
  }
  return Value(std::move(out));
}

FilterResult filter_concat(const Value& in, const FilterArgs& a) {
  // The argument must itself be an array, while the input may be anything flat_items accepts. The
  // argument's elements are appended without flattening.
  if (!a[0].is_array()) return unexpected(std::string("concat filter requires an array argument"));
  auto items = flat_items(in);
  if (!items) return unexpected(items.error());
  Array out = std::move(items.value());
  // Checked before inserting, so no oversized array is ever built.
  if (out.size() + a[0].as_array().size() > limits::kMaxCollectionSize) {
    return unexpected(std::string("array exceeds the limit of 1000000 elements"));
  }
  out.insert(out.end(), a[0].as_array().begin(), a[0].as_array().end());
  return Value(std::move(out));
}

FilterResult filter_default(const Value& in, const FilterArgs& a) {
  const bool allow_false = a.allow_false != nullptr && a.allow_false->truthy();
  // Nil, an empty collection and the empty literal take the default. false takes it too unless
  // allow_false is truthy.
  bool use_default = in.is_nil() || is_empty_collection(in) || in.is_empty_literal();
  if (in.is_bool() && !in.as_bool()) use_default = !allow_false;
  if (!use_default) return in;
  // With no argument, the default is the empty string.
  return a.count > 0 ? a[0] : Value(std::string());
}

}  // namespace tessil::liquid
