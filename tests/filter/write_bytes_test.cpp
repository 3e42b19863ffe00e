// Raw token bytes: a character a byte-level tokenizer splits between tokens
// is held until it completes, whatever the cut; invalid bytes become U+FFFD
// at once; a character still unfinished at the end comes out of the flush.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_test_util.hpp"
#include "tessil/filter.hpp"
#include "unicode/utf8.hpp"

namespace tessil {
namespace {

const std::string R(utf8::kReplacement);

// Content of writing `cuts` (byte lengths, the rest last) of `text` with
// write_bytes, then flushing.
std::string content_of_cuts(const FilterOptions& options, const std::string& text,
                            const std::vector<std::size_t>& cuts) {
  Filter filter(options);
  std::string out;
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    out += filter.write_bytes(std::string_view(text).substr(at, cut - at)).content.value_or("");
    at = cut;
  }
  out += filter.write_bytes(std::string_view(text).substr(at)).content.value_or("");
  out += filter.flush_partials().content.value_or("");
  return out;
}

// Every cut of each text into three writes gives the text decoded whole, as
// one write of all its bytes does: no split character turns into U+FFFD and
// no invalid byte is kept back or decoded differently.
TEST(WriteBytes, AnyCutGivesTheTextDecodedWhole) {
  const std::string texts[] = {
      "a\xC3\xA9z\xE2\x82\xAC\xF0\x9F\x98\x80!",                // characters of 2, 3 and 4 bytes
      "\xE0\x80" "a\xED\xA0\x80" "b\xF4\x90\x80\x80" "c\xC0\xFF",  // starts that never complete
      "\xF0\x9F\xFF\xE2\x82" "d",                               // starts cut by a byte that does not fit
      "end\xF0\x9F\x98",                                        // unfinished at the end
  };
  for (const auto& text : texts) {
    const std::string whole = utf8::decode_lossy(text);
    ASSERT_EQ(content_of_cuts(FilterOptions(), text, {}), whole);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        EXPECT_EQ(content_of_cuts(FilterOptions(), text, {i, j}), whole) << "cut at " << i << " and " << j;
      }
    }
  }
}

TEST(WriteBytes, HeldBytesJoinTheNextWriteOfEitherKind) {
  Filter filter{FilterOptions()};
  EXPECT_EQ(filter.write_bytes("a\xE2\x82").content, "a");
  EXPECT_EQ(filter.write_decoded("\xAC!").content, "\xE2\x82\xAC!");

  // Replace: the write ends the character, so its start is U+FFFD at once
  // and the continuation that follows is a stray byte.
  Filter replaced{FilterOptions()};
  EXPECT_EQ(replaced.write_bytes("x\xE2\x82", Filter::PartialChar::Replace).content, "x" + R);
  EXPECT_EQ(replaced.write_bytes("\xAC").content, R);
  EXPECT_EQ(replaced.flush_partials().content, std::nullopt);
}

// A write whose bytes are all held is still a write: with chunk_size 2 it is
// the second write that releases the text before it.
TEST(WriteBytes, AWriteOfHeldBytesCountsForChunkSize) {
  Filter filter{FilterOptions().with_chunk_size(2)};
  EXPECT_EQ(filter.write_bytes("ab").content, std::nullopt);
  EXPECT_EQ(filter.write_bytes("\xE2\x82").content, "ab");
  EXPECT_EQ(filter.write_bytes("\xAC").content, std::nullopt);
  EXPECT_EQ(filter.flush_partials().content, "\xE2\x82\xAC");
}

// The flush writes an unfinished character as U+FFFD before the engine
// releases what it holds, in one result: text behind a partial stop, text of
// the current mode's kind, and a tool-call parameter still open.
TEST(WriteBytes, FlushHandsOverAnUnfinishedCharacterWithWhatTheFilterHeld) {
  {
    Filter filter{FilterOptions().with_exclusive_stops({"<|STOP|>"})};
    EXPECT_EQ(filter.write_bytes("ab<|\xF0").content, std::nullopt);
    EXPECT_EQ(filter.flush_partials().content, "ab<|" + R);
  }
  {
    Filter filter{FilterOptions().qrn4()};
    const FilterAggregatedResult written = filter.write_bytes("hm\xC3");
    const FilterAggregatedResult flushed = filter.flush_partials();
    EXPECT_EQ(flushed.content, std::nullopt);
    EXPECT_EQ(written.reasoning.value_or("") + flushed.reasoning.value_or(""), "hm" + R);
  }
  {
    Filter filter{FilterOptions().qrn4().stream_processed_params_on()};
    filter.write_decoded(
        "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"s\", \"parameters\": {\"q\": \"caf");
    filter.write_bytes("\xC3");
    const FilterAggregatedResult flushed = filter.flush_partials();
    ASSERT_EQ(flushed.tool_calls.size(), 1u);
    EXPECT_EQ(flushed.tool_calls[0].processed_params, (std::vector<FilterToolParameter>{{"q", R}}));
  }
  {
    Filter filter{FilterOptions()};
    filter.flush_partials();
    EXPECT_TRUE(filter.write_bytes("\xC3").empty());  // stopped: nothing is written any more
    EXPECT_TRUE(filter.flush_partials().empty());
  }
}

}  // namespace
}  // namespace tessil
