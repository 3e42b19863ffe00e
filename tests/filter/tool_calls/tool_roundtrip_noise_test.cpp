// Arbitrary text through every tool-call parser configuration: the parsers
// never consume more than they are given, always stop on a character
// boundary, and never fail.
#include <gtest/gtest.h>

#include <random>

#include "tool_parser_support.hpp"
#include "unicode/utf8.hpp"

namespace tessil::filter {
namespace {

TEST(ToolParsersOnNoise, ConsumedCountsStayWithinTheText) {
  // Atoms mix JSON action keys, vorl tags, a truncated closing tag, partial entities and
  // multi-byte characters, so random sequences hit cut tags, entities and characters.
  static const std::vector<std::string> atoms = {
      "\"tool_call_id\": \"", "\"tool_name\": \"", "\"parameters\": {", "\"parameters\": ", "\"", "\\", ":", ",", "{",
      "}", "[", "]", " ", "\n", "\xC2\xA0", "\xE2\x82\xAC", "a", "1", "<vorl:tool_call id=\"0\" name=\"n\">",
      "</vorl:tool_call>", "<vorl:tool_param name=\"p\">", "<vorl:tool_param name=\"q\" string=\"false\">",
      "</vorl:tool_param>", "<vorl:value name=\"v\" type=\"dict\">", "<vorl:value type=\"list\">",
      "<vorl:value name=\"j\" type=\"json\">", "<vorl:value name=\"s\">", "</vorl:value>", "</ vorl:value", "<", ">",
      "&amp;", "&l", "&"};
  // For each stream/processed pair: two JSON configurations (with and without ids) and four vorl
  // ones (nested × decode), 24 in all.
  std::vector<FilterFlags> configurations;
  for (const bool stream : {true, false})
    for (const bool processed : {false, true}) {
      configurations.push_back(testing::json_flags(true, processed, stream));
      configurations.push_back(testing::json_flags(false, processed, stream));
      for (const bool nested : {false, true})
        for (const bool decode : {false, true}) configurations.push_back(testing::vorl_flags(nested, decode, processed, stream));
    }
  // A fixed seed keeps every round reproducible from the failing text printed by the assertions.
  std::mt19937 rng(4242);
  std::uniform_int_distribution<std::size_t> pick(0, atoms.size() - 1), count(1, 60), piece(1, 12);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (std::size_t n = count(rng); n > 0; --n) text += atoms[pick(rng)];
    for (const auto& flags : configurations) {
      testing::Feeder f(flags);
      std::size_t pos = 0;
      while (pos < text.size()) {
        std::size_t end = std::min(text.size(), pos + piece(rng));
        while (!utf8::is_char_boundary(text, end)) ++end;
        f.pending += text.substr(pos, end - pos);
        pos = end;
        std::vector<FilterOutput> out;
        const std::size_t consumed = parse_tool_call_text(f.state, f.pending, out);
        ASSERT_LE(consumed, f.pending.size()) << text;
        // The consumed count must also land on a character boundary, so the kept rest never starts
        // inside a multi-byte character.
        ASSERT_TRUE(utf8::is_char_boundary(f.pending, consumed)) << text;
        for (const auto& o : out) {
          ASSERT_TRUE(o.tool_call.has_value());
          EXPECT_TRUE(o.content.empty());
          // With stream_tool_actions off, any published fragment counts as a failure.
          if (!flags.stream_tool_actions) ADD_FAILURE() << "published without stream_tool_actions: " << text;
        }
        // Same bookkeeping as Feeder::write: only the consumed prefix leaves pending.
        f.pending.erase(0, consumed);
      }
    }
  }
}

}  // namespace
}  // namespace tessil::filter
