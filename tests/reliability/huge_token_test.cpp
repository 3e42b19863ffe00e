// One 100 MB token written to the filter: it comes out whole, without
// quadratic work and with memory bounded by a small multiple of its size.
// The peak resident size is printed so that runs can be compared.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "reliability/support.hpp"

namespace tessil::reliability {
namespace {

constexpr std::size_t kTokenBytes = 100u << 20;

// A token of ordinary text: mostly ASCII with some multi-byte characters,
// no markup, so every byte of it is answer text.
std::string big_text() {
  std::string piece = "The quick brown fox jumps over the lazy dog. \xC3\xA9t\xC3\xA9 \xE2\x82\xAC ";
  // Ends in a letter: trailing white space may be trimmed by a preset.
  return repeat(piece, kTokenBytes / piece.size()) + "end";
}

struct Case {
  const char* name;
  FilterOptions options;
  std::string prefix;  // written first, as its own token
  std::string suffix;  // appended to the big token
  enum Where { Content, Reasoning, Arguments } where;
};

TEST(HugeToken, HundredMegabytesInOneWrite) {
  const std::string text = big_text();
  const Case cases[] = {
      {"plain", FilterOptions(), "", "", Case::Content},
      {"qrn4 grounded answer", FilterOptions().qrn4(), "<|START_RESPONSE|>", "", Case::Content},
      {"qrn5 reasoning", FilterOptions().qrn5().stream_tool_actions_on(), "", "", Case::Reasoning},
      {"qrn4 tool argument", FilterOptions().qrn4(),
       "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"t\", \"parameters\": {\"q\": \"", "\"}}]",
       Case::Arguments},
  };
  const double before = peak_rss_mib();
  for (const auto& c : cases) {
    Filter filter(c.options);
    Released out;
    if (!c.prefix.empty()) out.add(filter.write_decoded(c.prefix));
    out.add(filter.write_decoded(text + c.suffix));
    out.add(filter.flush_partials());
    const std::string& got = c.where == Case::Content     ? out.content
                             : c.where == Case::Reasoning ? out.reasoning
                                                          : out.arguments;
    EXPECT_TRUE(out.all_valid_utf8) << c.name;
    // The token's text arrives complete (a tool argument inside its JSON).
    EXPECT_NE(got.find(text), std::string::npos) << c.name << ": released " << got.size() << " bytes";
    std::cout << "[ peak RSS ] after " << c.name << ": " << peak_rss_mib() << " MiB\n";
  }
  const double after = peak_rss_mib();
  std::cout << "[ peak RSS ] 100 MiB token: " << before << " MiB before, " << after << " MiB after\n";
  ::testing::Test::RecordProperty("peak_rss_mib", static_cast<int>(after));
  // The test holds the token and its copy; the filter may keep a few more
  // copies while it works, but not dozens.
  EXPECT_LT(after - before, 12.0 * (kTokenBytes >> 20)) << "peak RSS grew by " << after - before << " MiB";
}

}  // namespace
}  // namespace tessil::reliability
