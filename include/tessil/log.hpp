// Logging facade.
//
// The library reports recoverable oddities of model output (for example a
// malformed citation index list) as log records with a level and a target
// name. It installs no sink of its own: until a host calls set_sink, records
// go nowhere and cost no more than one atomic load.
//
// Thread-safety: set_sink, clear_sink and write may be called from any thread
// at any time. A sink may be called from several threads at once and must be
// safe for that; it must not call set_sink or clear_sink itself.
#pragma once

#include <functional>
#include <string_view>

namespace tessil::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Lower-case name of a level ("error", "warn", ...).
std::string_view level_name(Level level) noexcept;

struct Record {
  Level level;
  std::string_view target;   // e.g. "orvane_tessil::parsing::citations_filter"
  std::string_view message;  // valid only during the sink call
};

using Sink = std::function<void(const Record&)>;

// Installs `sink` process-wide, replacing any earlier one. An empty function
// removes the sink. Calls already running finish with the previous sink.
void set_sink(Sink sink);
void clear_sink();

// True when a sink is installed. Callers check this before building a
// message, so that the default (no sink) path does no formatting work.
bool enabled() noexcept;

// Hands one record to the installed sink, if any. Exceptions thrown by the
// sink are swallowed: logging never changes the library's results.
void write(Level level, std::string_view target, std::string_view message) noexcept;

inline void warn(std::string_view target, std::string_view message) noexcept {
  write(Level::Warn, target, message);
}

}  // namespace tessil::log
