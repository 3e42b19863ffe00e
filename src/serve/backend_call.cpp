// A streamed completion request to the backend.
#include "serve/backend_call.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>

#include "serve/event_reader.hpp"

namespace tessil::serve {

BackendOutcome call_backend(httplib::Client& client, const BackendTarget& target, const std::string& body,
                            double timeout_seconds, const BackendCallbacks& callbacks) {
  using Clock = std::chrono::steady_clock;
  BackendOutcome out;
  int status = 0;
  bool ended = false, cancelled = false;
  std::string error_text, event_error;
  EventReader reader;
  Clock::time_point last_byte = Clock::now();

  httplib::Request req;
  req.method = "POST";
  req.path = target.path;
  req.body = body;
  req.set_header("Content-Type", "application/json");
  req.set_header("Accept", "text/event-stream");
  req.response_handler = [&](const httplib::Response& r) {
    last_byte = Clock::now();
    status = r.status;
    if (status != 200) return true;  // read the error text
    out.started = true;
    if (!callbacks.on_start()) {
      cancelled = true;
      return false;
    }
    return true;
  };
  req.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    last_byte = Clock::now();
    if (status != 200) {
      constexpr std::size_t kKeep = 512;  // of an error page, enough for a reason
      if (error_text.size() < kKeep) error_text.append(data, std::min(size, kKeep - error_text.size()));
      return true;
    }
    return reader.feed(std::string_view(data, size), [&](std::string_view event) {
      if (ended) return true;  // after the end nothing counts
      BackendEvent e = read_backend_event(target.kind, event);
      if (!e.error.empty()) {
        event_error = std::move(e.error);
        return false;
      }
      ended = e.end;
      if (!callbacks.on_event(e)) {
        cancelled = true;
        return false;
      }
      return true;
    });
  };

  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  const bool sent = client.send(req, res, err);
  using K = BackendOutcome::Kind;
  if (cancelled) {
    out.kind = K::Cancelled;
  } else if (!event_error.empty()) {
    out.kind = K::Failed;
    out.reason = event_error;
  } else if (status != 0 && status != 200) {
    while (!error_text.empty() && (error_text.back() == '\n' || error_text.back() == '\r')) error_text.pop_back();
    out.kind = K::Status;
    out.reason = "backend answered HTTP " + std::to_string(status) + (error_text.empty() ? "" : ": " + error_text);
  } else if (sent && ended) {
    out.kind = K::Done;
  } else if (sent) {
    out.kind = K::Failed;
    out.reason = "backend closed the stream before its end";
  } else if (err == httplib::Error::Connection || err == httplib::Error::ConnectionTimeout) {
    out.kind = K::Unreachable;
    out.reason = "backend unreachable at " + target.origin + " (" + httplib::to_string(err) + ")";
  } else if (err == httplib::Error::Canceled) {
    out.kind = K::Cancelled;
  } else {
    // A read that failed after waiting the whole timeout is silence; an
    // earlier failure is a broken connection.
    const double waited = std::chrono::duration<double>(Clock::now() - last_byte).count();
    if (waited >= timeout_seconds * 0.9) {
      out.kind = K::Silent;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", timeout_seconds);
      out.reason = std::string("backend sent nothing for ") + seconds + " s";
    } else {
      out.kind = K::Failed;
      out.reason = std::string(out.started ? "backend closed the stream before its end (" : "backend connection failed (") +
                   httplib::to_string(err) + ")";
    }
  }
  return out;
}

}  // namespace tessil::serve
