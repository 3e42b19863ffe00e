// The public listing of the built-in templates (tessil/render.hpp).
//
// Read off the formats table, so the listing names exactly the ids a request
// may give and cannot drift from what the renderer accepts.
#include <algorithm>
#include <array>
#include <string>
#include <tuple>

#include "prompt/formats/embedded_templates.hpp"
#include "prompt/formats/formats.hpp"
#include "tessil/render.hpp"

namespace tessil {

std::vector<BuiltinTemplateInfo> builtin_templates() {
  // Made once: the table and the embedded files never change.
  static const std::vector<BuiltinTemplateInfo> kListing = [] {
    constexpr std::array<std::pair<prompt::Format, std::string_view>, 3> kFormats{{
        {prompt::Format::Qrn3, "qrn3"}, {prompt::Format::Qrn4, "qrn4"}, {prompt::Format::Qrn5, "qrn5"}}};
    std::vector<BuiltinTemplateInfo> out;
    for (const auto& [format, name] : kFormats) {
      const prompt::FormatEntry& spec = prompt::format_entry(format);
      if (spec.liquid)
        out.push_back({.id = spec.liquid_file, .format = name, .jinja = false, .is_default = true,
                       .alias_of = {}, .text = prompt::embedded_file(spec.liquid_file).value_or("")});
      for (std::size_t i = 0; i < spec.jinja_templates.size(); ++i) {
        const prompt::BuiltinTemplate& entry = spec.jinja_templates[i];
        // A second id for the same file is an alias of the first.
        std::string_view alias_of;
        for (std::size_t j = 0; j < i && alias_of.empty(); ++j)
          if (spec.jinja_templates[j].file == entry.file) alias_of = spec.jinja_templates[j].id;
        out.push_back({.id = entry.id, .format = name, .jinja = true,
                       .is_default = entry.id == spec.default_jinja_id, .alias_of = alias_of,
                       .text = prompt::embedded_file(entry.file).value_or("")});
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return std::tie(a.format, a.jinja, a.id) < std::tie(b.format, b.jinja, b.id);
    });
    return out;
  }();
  return kListing;
}

}  // namespace tessil
