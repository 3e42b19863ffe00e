// Many filters and renders on several threads at once, each thread with its
// own objects, while another thread installs and removes the logging sink.
// Nothing is used before the threads start, so the first-use initialisation
// of anything process-wide (tool-call patterns, embedded templates, the log
// slot) happens inside the race. `make test-tsan` runs this program under
// ThreadSanitizer; in ordinary builds it checks that every thread computed
// exactly what one thread alone computes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tessil/filter.hpp"
#include "tessil/log.hpp"
#include "tessil/render.hpp"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 3;

// Streams covering every tool-call parser and the citation parser; the
// malformed citation lists make the citation parser log warnings.
struct Stream {
  tessil::FilterOptions options;
  std::string text;
};

std::vector<Stream> streams() {
  return {
      {tessil::FilterOptions().qrn4(),
       "<|START_THINKING|>plan<|END_THINKING|><|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": "
       "\"search\", \"parameters\": {\"q\": \"x\", \"n\": [1, 2]}}]<|END_ACTION|>"},
      {tessil::FilterOptions().qrn4().stream_processed_params_on(),
       "<|START_RESPONSE|>Paris <co>is big</co: 0:[x,1]> and <co>old</co: 1:[0]><|END_RESPONSE|>"},
      {tessil::FilterOptions().qrn3(), "<co: 1,y>cited</co: 1,y> text"},
      {tessil::FilterOptions().qrn5(),
       "think<|END_THINKING|><vorl:tool_calls><vorl:tool_call id=\"0\" name=\"s\"><vorl:value name=\"q\" "
       "type=\"raw\">a &amp; b</vorl:value></vorl:tool_call></vorl:tool_calls>"},
      {tessil::FilterOptions().qrn5().vorl_nested_xml_enabled(true),
       "<|END_THINKING|><vorl:tool_calls><vorl:tool_call id=\"1\" name=\"t\"><vorl:value name=\"o\" "
       "type=\"dict\"><vorl:value name=\"n\" type=\"json\">5</vorl:value></vorl:value></vorl:tool_call>"
       "</vorl:tool_calls>"},
      {tessil::FilterOptions().rag(), "Grounded answer: The sky <co: 0>is blue</co: 0>."},
      {tessil::FilterOptions().search_query(), "Search: one|||two\nthree"},
  };
}

// One run of everything, written two bytes at a time, folded into one string.
std::string run_filters() {
  std::string out;
  for (const Stream& s : streams()) {
    tessil::Filter filter(s.options);
    auto fold = [&out](const tessil::FilterAggregatedResult& r) {
      if (r.content) out += "C:" + *r.content;
      if (r.reasoning) out += "R:" + *r.reasoning;
      for (const auto& c : r.tool_calls) out += "T:" + c.name + c.arguments;
      for (const auto& c : r.citations) out += "I:" + std::to_string(c.start_index) + c.text;
      for (const auto& q : r.search_queries) out += "Q:" + q.text;
    };
    for (std::size_t i = 0; i < s.text.size(); i += 2) fold(filter.write_decoded(std::string_view(s.text).substr(i, 2)));
    fold(filter.flush_partials());
    out += '\n';
  }
  return out;
}

const char kRequest[] = R"({"messages": [
  {"role": "user", "content": [{"type": "text", "text": "Hi <|START_RESPONSE|>"}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "plan"}],
   "tool_calls": [{"id": "a", "name": "search", "parameters": "{\"q\": \"x\"}"}]},
  {"role": "tool", "tool_call_id": "a", "content": [{"type": "document", "document": {"t": "r"}}]}],
  "documents": [{"id": "d", "text": "t"}],
  "available_tools": [{"name": "search", "description": "d", "parameters": {"type": "object"}}]})";

// `variant` changes a caller's template by a comment only: the output stays
// the same while the threads add, find and evict cached parses.
std::string run_renders(int variant) {
  std::string out;
  auto take = [&out](const auto& result) {
    out += result ? *result : "error: " + result.error().message;
    out += '\n';
  };
  const auto o3 = tessil::read_render_qrn3_options_json(kRequest);
  const auto o4 = tessil::read_render_qrn4_options_json(kRequest);
  if (!o3 || !o4) return "unreadable request";
  take(tessil::render_qrn3(*o3));
  take(tessil::render_qrn4(*o4));
  take(tessil::render_qrn5(*o4));
  auto jinja3 = *o3;
  jinja3.use_jinja = true;
  jinja3.template_id = "qrn3-v3";
  take(tessil::render_qrn3(jinja3));
  auto jinja4 = *o4;
  jinja4.use_jinja = true;
  jinja4.template_id = "qrn4-v2";
  take(tessil::render_qrn4(jinja4));
  auto caller = *o4;
  caller.template_jinja = "{# " + std::to_string(variant % 24) +
                          " #}{% for m in messages %}{{ m.role }}:{{ m.content | length }};{% endfor %}";
  take(tessil::render_qrn5(caller));
  return out;
}

TEST(Threads, FiltersRendersAndTheLogSinkRaceCleanly) {
  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  std::atomic<long> logged{0};
  std::vector<std::string> results(kThreads);

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::string mine;
      for (int round = 0; round < kRounds; ++round) {
        const std::string now = (t % 2 == 0) ? run_filters() + run_renders(round + t) : run_renders(round + t) + run_filters();
        if (round == 0) mine = now;
        if (now != mine) mine = "differs between rounds";
      }
      results[t] = mine;
      finished.fetch_add(1);
    });
  }
  // The sink comes and goes while the filters log.
  std::thread sink_switcher([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; finished.load() < kThreads; ++i) {
      if (i % 2 == 0) {
        tessil::log::set_sink([&logged](const tessil::log::Record& r) {
          if (r.level == tessil::log::Level::Warn && !r.message.empty()) logged.fetch_add(1);
        });
      } else {
        tessil::log::clear_sink();
      }
      std::this_thread::yield();
    }
  });
  go.store(true);
  for (auto& w : workers) w.join();
  sink_switcher.join();
  tessil::log::clear_sink();

  // Each thread computed what one thread alone computes now.
  const std::string filters = run_filters(), renders = run_renders(0);
  EXPECT_EQ(renders.find("error: "), std::string::npos) << renders;
  for (int t = 0; t < kThreads; ++t) {
    const std::string expected = (t % 2 == 0) ? filters + renders : renders + filters;
    EXPECT_EQ(results[t], expected) << "thread " << t;
  }

  // With a sink installed for good, the warnings do arrive.
  logged = 0;
  tessil::log::set_sink([&logged](const tessil::log::Record& r) {
    if (r.target == "orvane_tessil::parsing::citations_filter") logged.fetch_add(1);
  });
  (void)run_filters();
  tessil::log::clear_sink();
  EXPECT_GT(logged.load(), 0);
}

}  // namespace
