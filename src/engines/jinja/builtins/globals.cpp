// The core global functions (range, dict, namespace, raise_exception) as
// callable values.
#include <memory>
#include <string>

#include "engines/jinja/builtins/builtins.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/value/objects.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"

namespace tessil::jinja {

namespace {

// Builds the whole range as a list of exact integers at once, following Python's range() arguments
// and error messages; keyword arguments are refused before the positional ones are counted.
struct RangeFn final : CallableObj {
  Value call(Renderer& r, CallArgs& args, int line) const override {
    if (!args.keywords.empty()) fail("range() takes no keyword arguments", line);
    const auto& p = args.positional;
    // Zero arguments or more than three fail here, before any argument's type is checked.
    if (p.empty() || p.size() > 3) fail("range expected 1 to 3 arguments, got " + std::to_string(p.size()), line);
    for (const Value& v : p)
      if (!v.is_integral())
        fail(cat({"'", type_name(v), "' object cannot be interpreted as an integer"}), line);
    // Exact bounds: big integers too (only the count must be small).
    Int128 start = 0, stop = 0, step = 1;
    // With one argument it is the stop, and start stays 0 with step 1: range(3) gives 0, 1, 2.
    if (p.size() == 1) {
      stop = p[0].as_exact();
    } else {
      start = p[0].as_exact();
      stop = p[1].as_exact();
      if (p.size() == 3) step = p[2].as_exact();
    }
    // A zero step is refused before the count below, which divides by the stride.
    if (step == 0) fail("range() arg 3 must not be zero", line);
    // Count first, exactly (the bounds lie in [-2^63, 2^64), so their
    // difference fits), so that an oversized range fails before anything is
    // allocated.
    const Int128 span = step > 0 ? stop - start : start - stop;
    const Int128 stride = step > 0 ? step : -step;
    // Ceiling division of the distance by the stride: range(1, 10, 3) has span 9 and stride 3, so
    // (9 + 2) / 3 = 3 items (1, 4, 7); range(5, 0, -2) has span 5 and stride 2, giving 3 items (5,
    // 3, 1); range(5, 2) has a negative span and gives none.
    const Int128 items_wanted = span <= 0 ? 0 : (span + stride - 1) / stride;
    if (items_wanted > static_cast<Int128>(limits::max_range_items()))
      fail("range too big (more than " + std::to_string(limits::max_range_items()) + " items)", line);
    // The limit check above bounds the count, so it is narrowed only once it is known to be no
    // larger than the limit.
    const auto count = static_cast<std::int64_t>(items_wanted);
    std::vector<Value> items;
    items.reserve(static_cast<std::size_t>(count));
    // Every item lies between the bounds, so in the engine's range.
    for (std::int64_t i = 0; i < count; ++i) items.push_back(Value::exact_integer(start + i * step));
    // Charges the renderer for the list's storage only after the list has been built.
    r.charge(items.size() * sizeof(Value), line);
    return Value::list(std::move(items));
  }
  std::string_view name() const override { return "range"; }
};

// dict() copies at most one mapping's entries in their order and then applies the keyword
// arguments.
struct DictFn final : CallableObj {
  Value call(Renderer&, CallArgs& args, int line) const override {
    std::vector<std::pair<Value, Value>> entries;
    if (args.positional.size() > 1) fail("dict expected at most 1 argument", line);
    if (!args.positional.empty()) {
      const Value& src = args.positional[0];
      if (!src.is(Kind::Map)) fail("dict() argument must be a mapping", line);
      entries = src.as_map().entries.to_vector();
    }
    for (const auto& [k, v] : args.keywords) {
      bool replaced = false;
      // Linear scan of the entries gathered so far: a keyword replaces the value of a string key
      // with the same text in place, keeping that key's position.
      for (auto& [ek, ev] : entries)
        if (ek.is_string() && ek.as_string() == k) {
          ev = v;
          replaced = true;
        }
      // A keyword that matches no key is appended, so new keywords come after the mapping's
      // entries in call order.
      if (!replaced) entries.emplace_back(Value::borrowed(k), v);
    }
    return Value::map(std::move(entries));
  }
  std::string_view name() const override { return "dict"; }
  void str_into(std::string& out) const override { out += "<class 'dict'>"; }
};

struct NamespaceFn final : CallableObj {
  Value call(Renderer& renderer, CallArgs& args, int line) const override {
    auto ns = make_ref<NamespaceObj>();
    // The namespace is registered with the renderer as soon as it exists, before any argument
    // check below can fail.
    renderer.track_namespace(ns);
    if (args.positional.size() > 1) fail("namespace expected at most 1 positional argument", line);
    if (!args.positional.empty()) {
      const Value& src = args.positional[0];
      if (!src.is(Kind::Map)) fail("namespace() argument must be a mapping", line);
      // Non-string keys are stored under their string form, so a key of 1 becomes the attribute
      // "1".
      for (const auto& [k, v] : src.as_map().entries) ns->set(k.is_string() ? k : Value::string(to_str(k)), v);
    }
    // Keywords are set after the mapping's entries, so a keyword overrides a mapping key with the
    // same name.
    for (const auto& [k, v] : args.keywords) ns->set(k, v);
    return Value::object(Kind::Namespace, std::move(ns));
  }
  std::string_view name() const override { return "namespace"; }
  void str_into(std::string& out) const override { out += "<class 'jinja2.utils.Namespace'>"; }
};

// Chat templates call raise_exception("...") to refuse a conversation; the
// render fails with exactly that message.
struct RaiseFn final : CallableObj {
  Value call(Renderer&, CallArgs& args, int line) const override {
    // The one optional parameter is "message"; b[0] is null when it is not passed, and any other
    // argument is handled by bind_args.
    const Bound b = bind_args(args, {"message"}, "raise_exception", line);
    // Without a message the render fails with a fixed text; the error is raised with 0 as its
    // line.
    fail(b[0] ? to_str(*b[0]) : std::string("raise_exception called"), 0);
  }
  std::string_view name() const override { return "raise_exception"; }
};

// Immutable and never destroyed; every render refers to the same objects
// without counting, which is what makes sharing them between threads safe.
const Value& global(int which) {
  // C++ initializes function-local statics exactly once, on the first call, even when several
  // threads reach it at the same time.
  static RangeFn range;
  static DictFn dict;
  static NamespaceFn namespace_fn;
  static RaiseFn raise;
  static const Value values[] = {
      make_callable(unowned<CallableObj>(&range)),
      make_callable(unowned<CallableObj>(&dict)),
      make_callable(unowned<CallableObj>(&namespace_fn)),
      make_callable(unowned<CallableObj>(&raise)),
  };
  // The index follows the order of values: 0 range, 1 dict, 2 namespace, 3 raise_exception,
  // matching find_global.
  return values[which];
}

}  // namespace

Value find_global(std::string_view name) {
  if (name == "range") return global(0);
  if (name == "dict") return global(1);
  if (name == "namespace") return global(2);
  if (name == "raise_exception") return global(3);
  // Any other name gets a default-constructed Value.
  return Value();
}

}  // namespace tessil::jinja
