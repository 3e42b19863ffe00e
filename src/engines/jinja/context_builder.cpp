// The context builder of jinja.hpp: its handles turned into the engine's
// values, kept in a Bindings. The only place the two meet, so that the value
// layout can change behind the builder.
#include <utility>

#include "engines/jinja/bindings.hpp"
#include "engines/jinja/jinja.hpp"
#include "engines/jinja/value/value.hpp"
#include "tessil/value_tree.hpp"

namespace tessil::jinja {

// The builder's handles and the engine's values, both ways. Items only ever
// hold what Bindings makes: scalars, borrowed texts and uncounted arena
// objects, so nothing is owned on either side.
struct ItemValues {
  using Item = ContextBuilder::Item;
  using Type = Item::Type;

  // Inlined into the builders' loops: it runs once per converted value.
  [[gnu::always_inline]] static Value to_value(const Item& item) noexcept {
    switch (item.type()) {
      case Type::None: return Value::none();
      case Type::Bool: return Value::boolean(item.number_ != 0);
      case Type::Int: return Value::integer(item.number_);
      case Type::Unsigned: return Value::unsigned_integer(static_cast<std::uint64_t>(item.number_));
      case Type::Float: return Value::number(item.real_);
      case Type::Text: return Value::borrowed({item.data_, item.size()});
      case Type::List: return Bindings::value_of(*static_cast<ListObj*>(item.object_));
      case Type::Map: return Bindings::value_of(*static_cast<MapObj*>(item.object_));
    }
    return Value::none();
  }

  static Item from_value(const Value& value) noexcept {
    switch (value.kind()) {
      case Kind::Bool: return Item::boolean(value.as_bool());
      case Kind::Int: return value.is_big() ? Item::unsigned_integer(value.as_uint()) : Item::integer(value.as_int());
      case Kind::Float: {
        Item item(Type::Float, 0);
        item.real_ = value.as_float();
        return item;
      }
      case Kind::String: return Item::borrowed(value.as_string());
      case Kind::List: return ContextBuilder::object_item(Type::List, const_cast<void*>(value.identity()));
      case Kind::Map: return ContextBuilder::object_item(Type::Map, const_cast<void*>(value.identity()));
      default: return Item();
    }
  }
};

ContextBuilder::ContextBuilder() : values_(std::make_unique<Bindings>()) {}

ContextBuilder::~ContextBuilder() = default;

ContextBuilder::Item ContextBuilder::text(std::string text) {
  return ItemValues::from_value(values_->text(std::move(text)));
}

ContextBuilder::Item ContextBuilder::json(const nlohmann::ordered_json& json) {
  return ItemValues::from_value(values_->json(json));
}

ContextBuilder::Item ContextBuilder::json(nlohmann::ordered_json&& json) {
  return ItemValues::from_value(values_->json(std::move(json)));
}

ContextBuilder::List ContextBuilder::list(std::size_t capacity, bool tuple) {
  ListObj& list = values_->new_list(capacity);
  list.tuple = tuple;
  return List(&list);
}

void ContextBuilder::push(List list, const Item& item) {
  static_cast<ListObj*>(list.object_)->items.push_back(ItemValues::to_value(item));
}

ContextBuilder::Item ContextBuilder::map(std::initializer_list<Entry> entries) {
  MapObj& map = values_->new_map(entries.size());
  for (const Entry& entry : entries)
    map.entries.emplace_back(Value::borrowed(entry.key), ItemValues::to_value(entry.value));
  return object_item(Item::Type::Map, &map);
}

ContextBuilder::Map ContextBuilder::map(std::size_t capacity) { return Map(&values_->new_map(capacity)); }

void ContextBuilder::add(Map map, const Item& key, const Item& value) {
  static_cast<MapObj*>(map.object_)->entries.emplace_back(ItemValues::to_value(key), ItemValues::to_value(value));
}

ContextBuilder::Item ContextBuilder::list_of(std::span<const Item> items, bool tuple) {
  const Item* const from = items.data();
  ListObj& list = values_->list_of(items.size(), [from](std::size_t i) { return ItemValues::to_value(from[i]); });
  list.tuple = tuple;
  return object_item(Item::Type::List, &list);
}

ContextBuilder::Item ContextBuilder::map_of(std::span<const Pair> pairs) {
  const Pair* const from = pairs.data();
  MapObj& map = values_->map_of(
      pairs.size(),
      [from](std::size_t i) {
        // Keys are text but for the odd host mapping: that case first.
        const Item& key = from[i].key;
        return key.type() == Item::Type::Text ? Value::borrowed({key.data_, key.size()}) : ItemValues::to_value(key);
      },
      [from](std::size_t i) { return ItemValues::to_value(from[i].value); });
  return object_item(Item::Type::Map, &map);
}

namespace {

// A tree node as an engine value, its containers made in place (the makers of
// list_of / map_of recurse: each container takes its own piece of the arena).
Value tree_value(Bindings& b, const ValueTree& tree, ValueTree::Node n) {
  switch (tree.kind(n)) {
    case ValueTree::Kind::Null: return Value::none();
    case ValueTree::Kind::Bool: return Value::boolean(tree.boolean(n));
    case ValueTree::Kind::Int: return Value::integer(tree.integer(n));
    case ValueTree::Kind::Unsigned: return Value::unsigned_integer(tree.unsigned_integer(n));
    case ValueTree::Kind::Float: return Value::number(tree.number(n));
    case ValueTree::Kind::Text: return Value::borrowed(tree.text(n));
    case ValueTree::Kind::List: {
      const auto items = tree.items(n);
      return Bindings::value_of(b.list_of(items.size(), [&](std::size_t i) { return tree_value(b, tree, items[i]); }));
    }
    case ValueTree::Kind::Map: {
      const auto entries = tree.entries(n);
      return Bindings::value_of(b.map_of(
          entries.size(), [&](std::size_t i) { return Value::borrowed(entries[i].key); },
          [&](std::size_t i) { return tree_value(b, tree, entries[i].value); }));
    }
  }
  return Value::none();
}

}  // namespace

ContextBuilder::Item ContextBuilder::tree(const ValueTree& tree, std::uint32_t node) {
  return ItemValues::from_value(tree_value(*values_, tree, node));
}

static_assert(ContextBuilder::kMaxDepth == kMaxValueDepth);
static_assert(sizeof(ContextBuilder::Item) == 16);

void ContextBuilder::bind(std::string_view name, const Item& item) {
  values_->set(name, ItemValues::to_value(item));
}

Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const ContextBuilder& values, const Limits& limits) {
  return render(tmpl, context, *values.values_, limits);
}

}  // namespace tessil::jinja
