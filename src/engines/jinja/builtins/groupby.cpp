// The groupby filter, as Jinja2 writes it: sorted(items, key) and then
// itertools.groupby over the same key.
#include "engines/jinja/builtins/groupby.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/builtins/attribute_path.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"
#include "engines/jinja/pycompat/text.hpp"

namespace tessil::jinja {
namespace {

struct Keyed {
  Value key;    // what items are sorted and grouped by
  Value found;  // the attribute itself, before case folding
  Value item;
};

}  // namespace

Value groupby(Renderer& r, const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"attribute", "default", "case_sensitive"}, "groupby", line);
  if (!b[0]) fail("groupby requires an attribute", line);
  // A default of none is no default (Jinja2 tests `default is not None`).
  const Value* fallback = b[1] != nullptr && !b[1]->is_none() ? b[1] : nullptr;
  const bool case_sensitive = b[2] != nullptr && truthy(*b[2]);
  const Sequence seq = iterate(input, line);
  const Sequence::View items = seq.get();
  r.count_iterations(items.size(), line);
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (const Value& item : items) {
    // An attribute of none is the item itself: Jinja2 splits it into no parts.
    Value found = item;
    if (!b[0]->is_none()) found = fallback ? get_path(item, *b[0], line, *fallback) : get_path(item, *b[0], line);
    Value key = !case_sensitive && found.is_string() ? Value::string(text::lower(found.as_string())) : found;
    keyed.push_back({std::move(key), std::move(found), item});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const Keyed& x, const Keyed& y) { return compare(x.key, y.key, line) < 0; });
  // Each group takes its grouper from its first item, in its own case.
  std::vector<Value> groups;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t end = i + 1;
    while (end < keyed.size() && equals(keyed[end].key, keyed[i].key)) ++end;
    std::vector<Value> members;
    members.reserve(end - i);
    for (std::size_t k = i; k < end; ++k) members.push_back(std::move(keyed[k].item));
    groups.push_back(Value::group(std::move(keyed[i].found), Value::list(std::move(members))));
    i = end;
  }
  return Value::list(std::move(groups));
}

}  // namespace tessil::jinja
