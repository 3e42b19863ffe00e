// The process-wide log sink: installed, swapped and called from any thread; the records come from their callers.
#include "tessil/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace tessil::log {
namespace {

// The sink is swapped under a mutex and called through a shared_ptr copy, so
// a sink being replaced while another thread is inside it stays alive until
// that call returns. `has_sink` lets the common no-sink path skip the mutex.
struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;
  std::atomic<bool> has_sink{false};
};

SinkSlot& slot() {
  static SinkSlot instance;  // thread-safe initialisation
  return instance;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

void set_sink(Sink sink) {
  SinkSlot& s = slot();
  std::shared_ptr<const Sink> next;
  if (sink) next = std::make_shared<const Sink>(std::move(sink));
  std::shared_ptr<const Sink> previous;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    previous = std::move(s.sink);
    s.sink = next;
    s.has_sink.store(static_cast<bool>(next), std::memory_order_release);
  }
  // `previous` is released outside the lock: its destructor may run user code.
}

void clear_sink() { set_sink(Sink{}); }

bool enabled() noexcept { return slot().has_sink.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view message) noexcept {
  SinkSlot& s = slot();
  if (!s.has_sink.load(std::memory_order_acquire)) return;
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    sink = s.sink;
  }
  if (!sink) return;
  try {
    (*sink)(Record{level, target, message});
  } catch (...) {
    // A failing sink must not disturb the filter that logged.
  }
}

}  // namespace tessil::log
