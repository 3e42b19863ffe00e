// The public listing of the built-in templates (tessil/render.hpp).
//
// Built from the embedded files and checked against the ids the render
// drivers accept, so the listing cannot drift from what a request may name.
#include <algorithm>
#include <deque>
#include <string>
#include <tuple>

#include "prompt/backends/jinja_path.hpp"
#include "prompt/formats/embedded_templates.hpp"
#include "tessil/render.hpp"

namespace tessil {

namespace {

std::optional<prompt::JinjaFamily> family_of(std::string_view stem) {
  if (stem.starts_with("qrn3")) return prompt::JinjaFamily::Qrn3;
  if (stem.starts_with("qrn4")) return prompt::JinjaFamily::Qrn4;
  if (stem.starts_with("qrn5")) return prompt::JinjaFamily::Qrn5;
  return std::nullopt;
}

// The ids that may name a Jinja file: its stem, and the stem spelled with
// '-' for '_' (the drivers accept some such aliases).
std::vector<std::string> candidate_ids(std::string_view stem) {
  std::vector<std::string> ids{std::string(stem)};
  std::string dashed(stem);
  std::replace(dashed.begin(), dashed.end(), '_', '-');
  if (dashed != stem) ids.push_back(dashed);
  return ids;
}

}  // namespace

std::vector<BuiltinTemplateInfo> builtin_templates() {
  // Made once: the embedded files never change, and the spelled-out aliases
  // must outlive the views handed out.
  static const std::vector<BuiltinTemplateInfo> kListing = [] {
    static std::deque<std::string> aliases;
    std::vector<BuiltinTemplateInfo> out;
    for (const auto& file : prompt::embedded_files()) {
      if (file.name.ends_with(".liquid")) {
        out.push_back({.id = file.name, .format = file.name.substr(0, file.name.size() - 7), .jinja = false,
                       .is_default = true, .alias_of = {}, .text = file.text});
        continue;
      }
      if (!file.name.ends_with(".jinja")) continue;
      const std::string_view stem = file.name.substr(0, file.name.size() - 6);
      const auto family = family_of(stem);
      if (!family) continue;
      for (const std::string& candidate : candidate_ids(stem)) {
        const auto text = prompt::builtin_jinja_template(*family, candidate);
        if (!text) continue;
        const bool alias = candidate != stem;
        const std::string_view id = alias ? std::string_view(aliases.emplace_back(candidate)) : stem;
        out.push_back({.id = id, .format = stem.substr(0, 4), .jinja = true,
                       .is_default = prompt::default_jinja_template_id(*family) == id,
                       .alias_of = alias ? stem : std::string_view(), .text = *text});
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
