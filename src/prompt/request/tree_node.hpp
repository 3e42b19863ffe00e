// A host's value tree (tessil/value_tree.hpp) as a node of the request
// readers (value_reader.hpp). A tree holds only what JSON holds, converted
// as a JSON config would be (integers as signed unless above INT64_MAX), so
// a node reads exactly as the JsonNode of the same config and never refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessil/chat.hpp"
#include "tessil/value_tree.hpp"

namespace tessil::prompt {

class TreeNode {
 public:
  using Kind = ValueTree::Kind;
  // `skip` names a key of this map that reading passes over (a value read
  // on its own); children skip nothing.
  TreeNode(const ValueTree& tree, ValueTree::Node node, std::string_view skip = {})
      : tree_(&tree), node_(node), skip_(skip) {}

  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::Text; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_object() const { return kind() == Kind::Map; }

  bool boolean() const { return tree_->boolean(node_); }
  std::optional<std::int64_t> i64() const {
    if (kind() == Kind::Int) return tree_->integer(node_);
    return std::nullopt;  // an Unsigned node is above INT64_MAX
  }
  std::optional<std::uint64_t> u64() const {
    if (kind() == Kind::Unsigned) return tree_->unsigned_integer(node_);
    if (kind() == Kind::Int && tree_->integer(node_) >= 0) return static_cast<std::uint64_t>(tree_->integer(node_));
    return std::nullopt;
  }
  std::optional<double> real() const {
    if (kind() == Kind::Float) return tree_->number(node_);
    return std::nullopt;
  }
  void text(std::string& out) const { out.assign(tree_->text(node_)); }

  std::size_t size() const { return tree_->items(node_).size(); }
  TreeNode at(std::size_t i) const { return TreeNode(*tree_, tree_->items(node_)[i]); }
  template <class F>
  bool members(F&& f) const {
    for (const ValueTree::Entry& e : tree_->entries(node_)) {
      if (!skip_.empty() && e.key == skip_) continue;
      if (!f(e.key, TreeNode(*tree_, e.value))) return false;
    }
    return true;
  }

  bool copy(Json& out) const {
    out = json(node_);
    return true;
  }
  bool convertible() const { return true; }

 private:
  Kind kind() const { return tree_->kind(node_); }

  Json json(ValueTree::Node n) const {
    switch (tree_->kind(n)) {
      case Kind::Null: return nullptr;
      case Kind::Bool: return tree_->boolean(n);
      case Kind::Int: return tree_->integer(n);
      case Kind::Unsigned: return tree_->unsigned_integer(n);
      case Kind::Float: return tree_->number(n);
      case Kind::Text: return Json(std::string(tree_->text(n)));
      case Kind::List: {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(tree_->items(n).size());
        for (const ValueTree::Node item : tree_->items(n)) items.push_back(json(item));
        return out;
      }
      case Kind::Map: {
        Json out = Json::object();
        // The keys of a host's mapping are unique: appended without the
        // ordered map's linear search for a repeat.
        auto& entries = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        entries.reserve(tree_->entries(n).size());
        for (const ValueTree::Entry& e : tree_->entries(n)) entries.emplace_back(std::string(e.key), json(e.value));
        return out;
      }
    }
    return nullptr;
  }

  const ValueTree* tree_;
  ValueTree::Node node_;
  std::string_view skip_;
};

}  // namespace tessil::prompt
