// A value tree's fields map converted into Jinja engine values
// (template_field_values.hpp): the one conversion of a host's caller fields.
#include "prompt/request/template_field_values.hpp"

#include <cstddef>
#include <vector>

namespace tessil {
namespace {

using Builder = jinja::ContextBuilder;
using Item = Builder::Item;

// A container's items are gathered on one stack per kind, each container's
// above its parent's, and handed to the builder in one call. Room for every
// node of the tree is taken at once, so the stacks never move.
class Converter {
 public:
  Converter(const ValueTree& tree, Builder& b) : tree_(tree), b_(b) {
    items_.reserve(tree.size());
    pairs_.reserve(tree.size());
  }

  Item convert(ValueTree::Node n) {
    switch (tree_.kind(n)) {
      case ValueTree::Kind::Null: return Item();
      case ValueTree::Kind::Bool: return Item::boolean(tree_.boolean(n));
      case ValueTree::Kind::Int: return Item::integer(tree_.integer(n));
      case ValueTree::Kind::Unsigned: return Item::unsigned_integer(tree_.unsigned_integer(n));
      case ValueTree::Kind::Float: return Item::number(tree_.number(n));
      case ValueTree::Kind::Text: return Item::borrowed(tree_.text(n));
      case ValueTree::Kind::List: {
        const std::size_t base = items_.size();
        for (const ValueTree::Node child : tree_.items(n)) items_.push_back(convert(child));
        const Item list = b_.list_of({items_.data() + base, items_.size() - base});
        items_.resize(base);
        return list;
      }
      case ValueTree::Kind::Map: {
        const std::size_t base = pairs_.size();
        for (const ValueTree::Entry& e : tree_.entries(n)) {
          const Item value = convert(e.value);
          pairs_.push_back({Item::borrowed(e.key), value});
        }
        const Item map = b_.map_of({pairs_.data() + base, pairs_.size() - base});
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
