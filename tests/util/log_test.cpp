/*
 * Tests the process-wide log sink. Records reach only the sink installed at the time of the call,
 * and an exception thrown by a sink does not leave the logging call. Sinks can be installed and
 * cleared while other threads keep logging. Each test clears the sink before it ends, so the next
 * test starts with none installed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tessil/log.hpp"

namespace tessil::log {
namespace {

TEST(Log, RecordsGoToTheInstalledSinkOnly) {
  clear_sink();
  EXPECT_FALSE(enabled());
  write(Level::Warn, "t", "dropped");  // no sink: nothing happens

  std::vector<std::string> seen;
  set_sink([&](const Record& r) {
    seen.push_back(std::string(level_name(r.level)) + " " + std::string(r.target) + ": " + std::string(r.message));
  });
  EXPECT_TRUE(enabled());
  warn("orvane_tessil::parsing::citations_filter", "Invalid citation tool index");
  write(Level::Debug, "x", "y");
  clear_sink();
  write(Level::Warn, "t", "after");
  // Only the two records written while the sink was installed appear. The write before set_sink
  // and the one after clear_sink are dropped.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "warn orvane_tessil::parsing::citations_filter: Invalid citation tool index", "debug x: y"}));
}

TEST(Log, ThrowingSinkIsContained) {
  set_sink([](const Record&) { throw std::runtime_error("sink failed"); });
  EXPECT_NO_THROW(warn("t", "m"));
  clear_sink();
}

TEST(Log, SinksCanBeSwappedWhileOtherThreadsLog) {
  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      while (!done.load()) warn("t", "m");
    });
  }
  for (int i = 0; i < 2000; ++i) {
    if (i % 2 == 0) {
      set_sink([&calls](const Record& r) {
        if (r.message == "m") calls.fetch_add(1);
      });
    } else {
      clear_sink();
    }
  }
  // This sink counts every record, so the yield loop below ends once a writer thread reaches it.
  // That shows logging still works after the churn.
  set_sink([&calls](const Record&) { calls.fetch_add(1); });
  const int before = calls.load();
  while (calls.load() == before) std::this_thread::yield();
  done.store(true);
  for (auto& w : writers) w.join();
  clear_sink();
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
}  // namespace tessil::log
