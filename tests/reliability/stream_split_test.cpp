// A model's output may be cut into tokens anywhere. Whatever the cut, the
// filter must release the same text and the same citations as when the whole
// output arrives in one write: nothing may be lost or duplicated at a cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/support.hpp"

namespace tessil::reliability {
namespace {

struct Outcome {
  std::string text;       // content and reasoning, in order, with a mark per kind
  std::string citations;  // "start..end:text|" per citation
};

Outcome collect(const FilterOptions& options, const std::vector<std::string_view>& writes) {
  Filter filter(options);
  Outcome out;
  auto fold = [&out](const FilterAggregatedResult& r) {
    if (r.content) out.text += *r.content;
    if (r.reasoning) out.text += *r.reasoning;
    for (const auto& c : r.citations)
      out.citations += std::to_string(c.start_index) + ".." + std::to_string(c.end_index) + ":" + c.text + "|";
  };
  for (const auto w : writes) fold(filter.write_decoded(w));
  fold(filter.flush_partials());
  return out;
}

struct Stream {
  const char* name;
  FilterOptions options;
  std::string text;
};

TEST(StreamSplit, EveryTwoWayCutGivesTheWholeWriteResult) {
  const std::vector<Stream> streams = {
      {"qrn4 citation", FilterOptions().qrn4(), "<|START_RESPONSE|>It is <co>sunny</co: 0:[1,2]> today."},
      // A closing tag that turns out not to be one ("</conny") inside an
      // open citation: its first bytes look like a partial closing tag.
      {"qrn4 false closing tag", FilterOptions().qrn4(),
       "<|START_RESPONSE|>It is <co>sunny</conny</co: 0:[1,2]> today."},
      {"qrn4 reasoning citation", FilterOptions().qrn4().stream_tool_actions_on(),
       "<|START_THINKING|>Look <co>here</co: 0:[0]> and <co>there</c</co: 1:[0]>.<|END_THINKING|>"},
      {"qrn3 citation", FilterOptions().qrn3(), "Paris <co: 0,1>is big</co: 0,1> and <co: 2>old</co: 2>."},
      {"rag", FilterOptions().rag(), "Grounded answer: The sky <co: 0>is blue</co: 0> and <co: 1>wide</c</co: 1>."},
  };
  for (const Stream& s : streams) {
    const Outcome whole = collect(s.options, {s.text});
    for (std::size_t cut = 1; cut < s.text.size(); ++cut) {
      const std::string_view text(s.text);
      const Outcome split = collect(s.options, {text.substr(0, cut), text.substr(cut)});
      EXPECT_EQ(split.text, whole.text) << s.name << ", cut at " << cut;
      EXPECT_EQ(split.citations, whole.citations) << s.name << ", cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace tessil::reliability
