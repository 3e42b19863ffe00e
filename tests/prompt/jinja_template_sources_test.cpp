// The nine built-in Jinja templates are separate files (one template per
// environment, so no shared macro file), and their shared pieces are written
// out in each. This keeps those copies identical: a macro defined in two
// templates of a family must have the same text in both.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prompt/formats/formats.hpp"

namespace tessil::prompt {
namespace {

// name -> full definition text, from "{% macro name(" to its "endmacro" tag.
std::map<std::string, std::string> macros_of(std::string_view source) {
  std::map<std::string, std::string> out;
  const std::string_view open = "{% macro ";
  for (auto at = source.find(open); at != std::string_view::npos; at = source.find(open, at + 1)) {
    const auto name_end = source.find('(', at);
    const auto end = source.find("endmacro %}", at);
    if (name_end == std::string_view::npos || end == std::string_view::npos) break;
    const std::string name(source.substr(at + open.size(), name_end - at - open.size()));
    out[name] = std::string(source.substr(at, end - at));
  }
  return out;
}

struct Family {
  Format family;
  std::vector<std::string> ids;
  std::set<std::string> variant_macros;  // the designed differences
};

TEST(JinjaTemplateSources, SharedMacrosAreIdenticalCopies) {
  const std::vector<Family> groups = {
      // The qrn5 variants differ only in how they write tool-call arguments.
      {Format::Qrn5, {"qrn5", "qrn5-strict", "qrn5-no-escape"}, {"render_tool_call_params"}},
      {Format::Qrn4, {"qrn4-v1", "qrn4-v2", "qrn4_hf"}, {}},
      {Format::Qrn3, {"qrn3-v1", "qrn3-v2", "qrn3-v3"}, {}},
  };
  // The JSON pieces the qrn3 templates take over from the qrn4 ones.
  const std::set<std::string> shared_with_qrn4 = {"tool_spec_string", "document_json", "document_turn",
                                                  "tool_call_id_to_int", "print_tool_content",
                                                  "format_tool_message"};
  std::map<std::string, std::string> qrn4_macros;
  for (const Family& group : groups) {
    std::map<std::string, std::string> first;
    for (const std::string& id : group.ids) {
      SCOPED_TRACE(id);
      const auto source = builtin_jinja_template(group.family, id);
      ASSERT_TRUE(source.has_value());
      const auto macros = macros_of(*source);
      EXPECT_GE(macros.size(), 8u);
      for (const auto& [name, text] : macros) {
        if (group.variant_macros.count(name)) continue;
        auto [it, added] = first.emplace(name, text);
        EXPECT_EQ(it->second, text) << "macro " << name << " differs from " << group.ids[0];
        if (group.family == Format::Qrn4) qrn4_macros.emplace(name, text);
        if (group.family == Format::Qrn3 && shared_with_qrn4.count(name)) {
          EXPECT_EQ(qrn4_macros[name], text) << "macro " << name << " differs from the qrn4 copy";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessil::prompt
