// A value tree's fields map converted into Jinja engine values
// (template_field_values.hpp): the one conversion of a host's caller fields.
#include "prompt/request/template_field_values.hpp"

#include <cstddef>

namespace tessil {
namespace {

using Builder = jinja::ContextBuilder;
using Item = Builder::Item;

// A container's items are gathered on one stack per kind, each container's
// above its parent's, and handed to the builder in one call. Slots are
// addressed by index: a nested container may move the storage.
class Converter {
 public:
  Converter(const ValueTree& tree, Builder& b) : tree_(tree), b_(b) {}

  Item convert(ValueTree::Node n) {
    switch (tree_.kind(n)) {
      case ValueTree::Kind::Null: return Item();
      case ValueTree::Kind::Bool: return Item::boolean(tree_.boolean(n));
      case ValueTree::Kind::Int: return Item::integer(tree_.integer(n));
      case ValueTree::Kind::Unsigned: return Item::unsigned_integer(tree_.unsigned_integer(n));
      case ValueTree::Kind::Float: return Item::number(tree_.number(n));
      case ValueTree::Kind::Text: return Item::borrowed(tree_.text(n));
      case ValueTree::Kind::List: {
        const auto children = tree_.items(n);
        const std::size_t base = items_.size();
        items_.resize(base + children.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
          const Item item = convert(children[i]);
          items_[base + i] = item;  // after convert: the storage may have moved
        }
        const Item list = b_.list_of({items_.data() + base, children.size()});
        items_.resize(base);
        return list;
      }
      case ValueTree::Kind::Map: {
        const auto entries = tree_.entries(n);
        const std::size_t base = pairs_.size();
        pairs_.resize(base + entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const Item value = convert(entries[i].value);
          pairs_[base + i] = {Item::borrowed(entries[i].key), value};
        }
        const Item map = b_.map_of({pairs_.data() + base, entries.size()});
        pairs_.resize(base);
        return map;
      }
    }
    return Item();
  }

 private:
  const ValueTree& tree_;
  Builder& b_;
  std::vector<Item> items_;
  std::vector<Builder::Pair> pairs_;
};

}  // namespace

TemplateFieldValues::TemplateFieldValues(const ValueTree& tree, ValueTree::Node fields) {
  Converter convert(tree, builder_);
  const auto entries = tree.entries(fields);
  fields_.reserve(entries.size());
  for (const ValueTree::Entry& e : entries) fields_.push_back({e.key, convert.convert(e.value)});
}

}  // namespace tessil
