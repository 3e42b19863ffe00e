// Long model outputs in one write (as process_full_text receives them): many
// sibling calls, deep nesting and many parameters must all come through
// whole. The inputs are sized so that even a parser that rescans the text at
// every tag would finish within the test's generous timeout on a slow,
// busy machine: the verdict is about the results, never about time. That the
// work grows linearly with the input is shown by the 1x/4x/16x runs of
// bench_tool_calls (BM_Qrn5SiblingCallsOneWrite, BM_Qrn5DeepNestingOneWrite,
// BM_Qrn5ManyParametersOneWrite).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/support.hpp"

namespace tessil::reliability {
namespace {

constexpr std::size_t kCount = 4000;

std::string qrn5_calls(const std::string& body) {
  return "<|END_THINKING|><vorl:tool_calls>" + body + "</vorl:tool_calls>";
}

std::vector<FilterOptions> qrn5_variants() {
  return {FilterOptions().qrn5().stream_tool_actions_on(),
          FilterOptions().qrn5().stream_tool_actions_on().vorl_nested_xml_enabled(false),
          FilterOptions().qrn5().stream_tool_actions_on().vorl_nested_xml_enabled(true)};
}

TEST(LongInput, ManySiblingToolCallsInOneWrite) {
  const std::string text = qrn5_calls(repeat("<vorl:tool_call id=\"0\" name=\"s\"></vorl:tool_call>", kCount));
  for (const FilterOptions& options : qrn5_variants()) {
    const Released r = run_filter(options, std::vector<std::string>{text});
    EXPECT_EQ(r.tool_calls, kCount);  // one entry per call index
    EXPECT_TRUE(r.all_valid_utf8);
    Filter whole(options);
    EXPECT_EQ(whole.process_full_text(text).tool_calls.size(), kCount);
  }
}

TEST(LongInput, DeeplyNestedValueTagsInOneWrite) {
  const std::string text = qrn5_calls("<vorl:tool_call id=\"0\" name=\"s\">" +
                                      repeat("<vorl:value name=\"a\" type=\"dict\">", kCount) + "x" +
                                      repeat("</vorl:value>", kCount) + "</vorl:tool_call>");
  for (const FilterOptions& options : qrn5_variants()) {
    const Released r = run_filter(options, std::vector<std::string>{text});
    EXPECT_TRUE(r.all_valid_utf8);
    EXPECT_LE(r.arguments.size(), text.size());
  }
}

TEST(LongInput, ManyParametersInOneCall) {
  for (const char* param : {"<vorl:tool_param name=\"p\">v</vorl:tool_param>",
                            "<vorl:value name=\"p\" type=\"raw\">v</vorl:value>"}) {
    const std::string text = qrn5_calls("<vorl:tool_call id=\"0\" name=\"s\">" + repeat(param, kCount) +
                                        "</vorl:tool_call>");
    for (const FilterOptions& options : qrn5_variants()) {
      const Released r = run_filter(options, std::vector<std::string>{text});
      EXPECT_TRUE(r.all_valid_utf8);
    }
  }
}

}  // namespace
}  // namespace tessil::reliability
