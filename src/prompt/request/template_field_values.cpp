// A value tree's fields map converted into Jinja engine values
// (template_field_values.hpp), each field by the engine's builder in one pass.
#include "prompt/request/template_field_values.hpp"

namespace tessil {

TemplateFieldValues::TemplateFieldValues(const ValueTree& tree, ValueTree::Node fields) {
  const auto entries = tree.entries(fields);
  fields_.reserve(entries.size());
  for (const ValueTree::Entry& e : entries) fields_.push_back({e.key, builder_.tree(tree, e.value)});
}

}  // namespace tessil
