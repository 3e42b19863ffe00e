// additional_template_fields as Jinja engine values, built by a host.
//
// A host whose callers hand it native data (the Python module: a dict) would
// otherwise convert that data into JSON, have the reader copy it into the
// options, copy it again into the render's variables and then convert it into
// engine values: four passes over the largest part of many requests. Instead
// it converts the data once, straight into a context builder, after checking
// it exactly as the JSON conversion would (the same values are accepted and
// the same errors raised), and hands the builder over in the options. The
// Jinja backend then builds the conversation into the same builder and
// renders with it.
//
// The fields' names and borrowed texts belong to the host, which keeps them
// alive as long as this object (a derived class may hold them). Rendering
// adds to the builder, so one object serves one render at a time.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/jinja.hpp"

namespace tessil {

class TemplateFieldValues {
 public:
  struct Field {
    std::string_view name;
    jinja::ContextBuilder::Item value;
  };

  TemplateFieldValues() = default;
  virtual ~TemplateFieldValues() = default;
  TemplateFieldValues(const TemplateFieldValues&) = delete;
  TemplateFieldValues& operator=(const TemplateFieldValues&) = delete;

  jinja::ContextBuilder& builder() noexcept { return builder_; }
  // The caller's fields in their order (names are unique: they come from a
  // mapping).
  const std::vector<Field>& fields() const noexcept { return fields_; }
  void add(std::string_view name, const jinja::ContextBuilder::Item& value) { fields_.push_back({name, value}); }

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
