// C entry point that routes the library's log records to a host callback.
#include <cstdlib>
#include <string>

#include "tessil/log.hpp"
#include "tessil/tessil.h"

namespace {

uint32_t level_code(tessil::log::Level level) noexcept {
  switch (level) {
    case tessil::log::Level::Error: return TESSIL_LOG_ERROR;
    case tessil::log::Level::Warn: return TESSIL_LOG_WARN;
    case tessil::log::Level::Info: return TESSIL_LOG_INFO;
    case tessil::log::Level::Debug: return TESSIL_LOG_DEBUG;
    case tessil::log::Level::Trace: return TESSIL_LOG_TRACE;
  }
  return TESSIL_LOG_TRACE;
}

}  // namespace

extern "C" {

TESSIL_API void tessil_set_log_callback(TessilLogCallback callback, void* user_data) {
  if (callback == nullptr) {
    tessil::log::clear_sink();
    return;
  }
  // Allocation failure while installing ends the process, as everywhere in
  // the C interface; the facade swallows any failure while writing a record.
  try {
    tessil::log::set_sink([callback, user_data](const tessil::log::Record& record) {
      // The record's views are not NUL-terminated.
      const std::string target(record.target);
      const std::string message(record.message);
      callback(user_data, level_code(record.level), target.c_str(), message.c_str());
    });
  } catch (...) {
    std::abort();
  }
}

}  // extern "C"
