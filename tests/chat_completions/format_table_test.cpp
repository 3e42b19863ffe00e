// The format table: every prompt template names an output format that
// exists, and the filter each prompt gets is the one the README's "Prompt
// formats and their filters" table gives for it.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessil/chat_completions.hpp"
#include "tessil/formats.hpp"
#include "tessil/render.hpp"

namespace tessil {
namespace {

// What a FilterOptions value reads an answer with.
struct Reading {
  std::unordered_map<std::string, FilterMode> tokens;
  FilterMode initial_mode;
  bool right_trimmed, stream_tool_actions, expect_tool_call_id, qrn3_citations, vorl_tool_calls, vorl_nested_xml,
      vorl_decode_xml_text;

  explicit Reading(const FilterOptions& o)
      : tokens(o.token_map), initial_mode(o.initial_mode), right_trimmed(o.right_trimmed),
        stream_tool_actions(o.stream_tool_actions), expect_tool_call_id(o.expect_tool_call_id),
        qrn3_citations(o.qrn3_citations), vorl_tool_calls(o.vorl_tool_calls), vorl_nested_xml(o.vorl_nested_xml),
        vorl_decode_xml_text(o.vorl_decode_xml_text) {}
  bool operator==(const Reading&) const = default;
};

TEST(FormatTable, EveryTemplateIsReadByAnOutputFormatOfTheTable) {
  std::set<std::string_view> ids;
  for (const OutputFormat& f : output_formats()) EXPECT_TRUE(ids.insert(f.id).second) << "twice: " << f.id;
  ASSERT_EQ(prompt_formats().size(), 3u);
  for (const PromptFormatInfo& p : prompt_formats()) {
    SCOPED_TRACE(std::string(p.name));
    EXPECT_EQ(find_prompt_format(p.name), &p);
    EXPECT_NE(find_output_format(p.output_format), nullptr);
    EXPECT_EQ(answer_format(p.name), find_output_format(p.output_format));
  }
  for (const BuiltinTemplateInfo& t : builtin_templates()) {
    SCOPED_TRACE(std::string(t.id));
    const OutputFormat* read_by = answer_format(t.format, t.jinja ? t.id : std::string_view());
    ASSERT_NE(read_by, nullptr);
    EXPECT_NE(read_by->tool_calls.shape, ToolCallShape::Keep);  // a Quorin prompt offers tools
  }
  // A caller's own template or an unknown id: the format's own reading.
  EXPECT_EQ(answer_format("qrn5", "my-template")->id, "qrn5");
  EXPECT_EQ(answer_format("qrn9"), nullptr);
  EXPECT_EQ(find_prompt_format("QRN5"), nullptr);
}

// The README's table as rows: a prompt (format, template id) and the filter
// the README tells a caller to build for it.
TEST(FormatTable, EachPromptGetsTheFilterTheReadmeNames) {
  struct Row {
    const char* format;
    const char* template_id;
    FilterOptions filter;
  };
  const std::vector<Row> rows = {
      {"qrn3", "", FilterOptions().qrn3()},
      {"qrn3", "qrn3-v2", FilterOptions().qrn3()},
      {"qrn4", "", FilterOptions().qrn4()},
      {"qrn4", "qrn4-hf", FilterOptions().qrn4()},
      {"qrn5", "qrn5", FilterOptions().qrn5()},
      {"qrn5", "qrn5-no-escape", FilterOptions().qrn5().vorl_nested_xml_enabled(false)},
      {"qrn5", "qrn5-strict", FilterOptions().qrn5().vorl_nested_xml_enabled(false).vorl_decode_xml_text_enabled(true)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.format) + " " + row.template_id);
    const OutputFormat* format = answer_format(row.format, row.template_id);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(Reading(FilterOptions().output_format(*format)), Reading(row.filter));

    // The chat-completions layer reads the same table.
    Json request = {{"messages", {{{"role", "user"}, {"content", "hi"}}}}};
    if (*row.template_id) request["template_id"] = row.template_id;
    auto read = read_chat_request(request, *chat_format_from_name(row.format));
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(Reading(read->filter_options), Reading(row.filter));
  }
}

TEST(FormatTable, PresetsAreTheEntriesOfTheirNames) {
  std::vector<std::string_view> presets;
  for (const OutputFormat& f : output_formats())
    if (f.preset) presets.push_back(f.id);
  EXPECT_EQ(presets, (std::vector<std::string_view>{"qrn3", "qrn4", "qrn5", "rag", "multi-hop", "search-query"}));
  // An entry applied over another keeps what it does not describe: the
  // heading formats leave the tool-call reading of a Quorin preset alone.
  FilterOptions o = FilterOptions().qrn5().output_format(*find_output_format("multi-hop"));
  EXPECT_TRUE(o.vorl_tool_calls && o.vorl_nested_xml && o.qrn3_citations);
  EXPECT_EQ(o.initial_mode, FilterMode::Ignore);
}

}  // namespace
}  // namespace tessil
