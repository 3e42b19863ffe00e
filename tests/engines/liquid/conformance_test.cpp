// Renders a table of templates with our engine and with the reference Ruby
// Liquid library (run here, in the test) and requires the same output, or an
// error from both. Ruby is a required test dependency: without it this fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engines/liquid/liquid.hpp"

namespace {

using nlohmann::ordered_json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LiquidConformance, MatchesRubyLiquid) {
  const std::string data = TESSIL_TEST_DATA;
  const std::string cases_path = data + "/conformance_cases.json";
  const std::string results_path = ::testing::TempDir() + "liquid_reference_results.json";
  std::remove(results_path.c_str());
  const std::string cmd = "ruby '" + data + "/reference_render.rb' '" + cases_path + "' '" + results_path + "'";
  const int rc = std::system(cmd.c_str());
  ASSERT_EQ(rc, 0) << "running Ruby Liquid failed (is ruby-liquid installed?): " << cmd;

  const ordered_json cases = ordered_json::parse(read_file(cases_path));
  const ordered_json reference = ordered_json::parse(read_file(results_path));
  ASSERT_EQ(cases.size(), reference.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ordered_json& c = cases[i];
    const ordered_json& ref = reference[i];
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto ours = tessil::liquid::render(c["template"].get<std::string>(), c["context"]);
    if (ref["ok"].get<bool>()) {
      ASSERT_TRUE(ours.ok()) << "ours failed: " << ours.error().message;
      EXPECT_EQ(ours.value(), ref["output"].get<std::string>());
    } else {
      EXPECT_FALSE(ours.ok()) << "Ruby failed (" << ref["error"].get<std::string>()
                              << ") but ours rendered: " << ours.value();
    }
  }
}

}  // namespace
