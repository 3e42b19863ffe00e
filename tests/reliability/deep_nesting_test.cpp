// Deeply nested JSON from a model (tool-call arguments) and from a caller
// (requests): a bounded answer, never a stack overflow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/support.hpp"
#include "tessil/render.hpp"

namespace tessil::reliability {
namespace {

std::string nested_array(std::size_t depth) { return repeat("[", depth) + "1" + repeat("]", depth); }
std::string nested_object(std::size_t depth) { return repeat("{\"a\": ", depth) + "1" + repeat("}", depth); }

std::string qrn4_action(const std::string& arguments) {
  return "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", \"parameters\": " + arguments +
         "}]<|END_ACTION|>";
}

std::vector<std::string> cut(const std::string& text, std::size_t piece) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += piece) out.push_back(text.substr(i, piece));
  return out;
}

TEST(DeepNesting, ToolArgumentsWithinTheLimitParseWhole) {
  // Arguments are an object; 100 levels below it.
  for (const std::string& args : {"{\"a\": " + nested_array(99) + "}", nested_object(100)}) {
    const std::string text = qrn4_action(args);
    for (const std::size_t piece : {text.size(), std::size_t{3}}) {
      const Released r = run_filter(FilterOptions().qrn4(), cut(text, piece));
      EXPECT_TRUE(r.all_valid_utf8);
      ASSERT_GE(r.tool_calls, 1u) << "piece " << piece;
      EXPECT_EQ(nlohmann::json::parse(r.arguments), nlohmann::json::parse(args)) << "piece " << piece;
    }
  }
}

// Far beyond any limit: the filter must neither recurse per level nor copy
// the arguments over and over. What it releases is bounded by its input.
TEST(DeepNesting, ToolArgumentsFarBeyondTheLimitStayBounded) {
  for (const std::string& args : {"{\"a\": " + nested_array(200000) + "}", nested_object(200000)}) {
    const std::string text = qrn4_action(args);
    for (const std::size_t piece : {text.size(), std::size_t{4096}}) {
      for (FilterOptions options : {FilterOptions().qrn4(), FilterOptions().qrn4().stream_processed_params_on()}) {
        const Released r = run_filter(options, cut(text, piece));
        EXPECT_TRUE(r.all_valid_utf8);
        EXPECT_LE(r.content.size() + r.reasoning.size() + r.arguments.size(), 2 * text.size());
      }
    }
  }
}

// The request reader refuses JSON nested deeper than 128 levels with a JSON
// error, whatever the depth and wherever the nesting sits.
TEST(DeepNesting, RequestReaderRefusesMoreThan128Levels) {
  struct Case {
    std::string name;
    std::string (*wrap)(const std::string& inner);
  };
  const std::vector<Case> places = {
      {"document", [](const std::string& v) { return R"({"documents": [{"x": )" + v + "}]}"; }},
      {"extra fields", [](const std::string& v) { return R"({"additional_template_fields": {"x": )" + v + "}}"; }},
      {"tool schema", [](const std::string& v) {
         return R"({"available_tools": [{"name": "t", "description": "d", "parameters": {"x": )" + v + "}}]}";
       }},
  };
  for (const auto& place : places) {
    for (const std::size_t depth : {std::size_t{200}, std::size_t{1000000}}) {
      for (const std::string& inner : {nested_array(depth), nested_object(depth)}) {
        const std::string text = place.wrap(inner);
        const auto r3 = read_render_qrn3_options_json(text);
        const auto r4 = read_render_qrn4_options_json(text);
        ASSERT_FALSE(r3.ok()) << place.name << " depth " << depth;
        ASSERT_FALSE(r4.ok()) << place.name << " depth " << depth;
        EXPECT_EQ(r4.error().kind, ErrorKind::Json);
        EXPECT_EQ(r4.error().message, "recursion limit exceeded") << place.name;
      }
    }
  }
  // Exactly 128 levels in total is still read (the options object is one).
  const std::string at_limit = R"({"documents": [{"x": )" + nested_array(125) + "}]}";
  EXPECT_TRUE(read_render_qrn4_options_json(at_limit).ok());
  const std::string over_limit = R"({"documents": [{"x": )" + nested_array(126) + "}]}";
  EXPECT_FALSE(read_render_qrn4_options_json(over_limit).ok());
}

// Brackets inside strings are text, not nesting.
TEST(DeepNesting, BracketsInStringsDoNotCount) {
  const std::string text = R"({"documents": [{"x": ")" + repeat("[{", 5000) + R"("}]})";
  EXPECT_TRUE(read_render_qrn4_options_json(text).ok());
}

}  // namespace
}  // namespace tessil::reliability
