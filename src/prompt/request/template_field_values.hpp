// additional_template_fields as Jinja engine values, built from a host's
// value tree (tessil/value_tree.hpp).
//
// A host whose callers hand it native data (the Python module: a dict) would
// otherwise convert that data into JSON, have the reader copy it into the
// options, copy it again into the render's variables and then convert it into
// engine values: four passes over the largest part of many requests. Instead
// the host builds its value tree, and the tree's fields map is converted once,
// straight into a context builder (the tree holds only what JSON holds, so
// the values are those the JSON fields would give). The Jinja backend then
// builds the conversation into the same builder and renders with it.
//
// The fields' names and texts are borrowed from the tree, which must outlive
// this object. Rendering adds to the builder, so one object serves one render.
#pragma once

#include <string_view>
#include <vector>

#include "engines/jinja/jinja.hpp"
#include "tessil/value_tree.hpp"

namespace tessil {

class TemplateFieldValues {
 public:
  struct Field {
    std::string_view name;
    jinja::ContextBuilder::Item value;
  };

  // The entries of the map `fields` of `tree`, converted.
  TemplateFieldValues(const ValueTree& tree, ValueTree::Node fields);
  TemplateFieldValues(const TemplateFieldValues&) = delete;
  TemplateFieldValues& operator=(const TemplateFieldValues&) = delete;

  jinja::ContextBuilder& builder() noexcept { return builder_; }
  // The caller's fields in their order (names are unique: they come from a
  // mapping).
  const std::vector<Field>& fields() const noexcept { return fields_; }

  bool has(std::string_view name) const noexcept {
    for (const Field& f : fields_)
      if (f.name == name) return true;
    return false;
  }

 private:
  jinja::ContextBuilder builder_;
  std::vector<Field> fields_;
};

}  // namespace tessil
