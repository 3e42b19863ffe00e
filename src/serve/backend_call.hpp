// One streamed completion request to the backend, over cpp-httplib's client:
// events are handed over as they arrive; the outcome says how it ended.
#pragma once

#include <functional>
#include <string>

#include "serve/backend.hpp"

namespace httplib {
class Client;
}

namespace tessil::serve {

struct BackendOutcome {
  enum class Kind {
    Done,         // the backend ended the completion
    Unreachable,  // no connection
    Status,       // answered with an HTTP error status
    Silent,       // nothing arrived within the timeout
    Failed,       // an error event, or the stream broke off before its end
    Cancelled,    // a callback asked to stop (or Client::stop from elsewhere)
  };
  Kind kind = Kind::Done;
  std::string reason;  // for everything but Done and Cancelled
  bool started = false;  // the backend answered 200 and on_start ran
};

struct BackendCallbacks {
  // The backend answered 200; false cancels.
  std::function<bool()> on_start;
  // One event (text, end, limit, usage); false cancels.
  std::function<bool(const BackendEvent&)> on_event;
};

// `client` is set up by the caller (timeouts), so that another thread may
// stop() it to cancel.
BackendOutcome call_backend(httplib::Client& client, const BackendTarget& target, const std::string& body,
                            double timeout_seconds, const BackendCallbacks& callbacks);

}  // namespace tessil::serve
