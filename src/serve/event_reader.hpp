// Splits a server-sent event stream, as its bytes arrive in arbitrary
// pieces, into the data of each event. Only `data:` fields matter to the
// backends the gateway reads; comments and other fields are skipped.
//
// Bounded and linear: each byte is scanned once (an unfinished line is not
// searched again when more of it comes), and an event or a line longer
// than the limit stops the reader.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace tessil::serve {

class EventReader {
 public:
  explicit EventReader(std::size_t max_event_bytes = std::string::npos) : max_(max_event_bytes) {}

  enum class Fed { More, Stopped, TooLong };

  // Feeds bytes; calls on_event(data) for every event they complete (the
  // data lines of one event joined with "\n"). Stops early when on_event
  // returns false (Stopped), or when an event or line outgrows the limit
  // (TooLong).
  template <class F>
  Fed feed(std::string_view bytes, F&& on_event) {
    while (!bytes.empty()) {
      const char* nl = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
      if (nl == nullptr) {
        line_.append(bytes);
        return line_.size() + data_.size() > max_ ? Fed::TooLong : Fed::More;
      }
      const std::size_t n = static_cast<std::size_t>(nl - bytes.data());
      std::string_view line;
      if (line_.empty()) {
        line = bytes.substr(0, n);
      } else {
        line_.append(bytes.substr(0, n));
        line = line_;
      }
      bytes.remove_prefix(n + 1);
      if (line.size() + data_.size() > max_) return Fed::TooLong;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      bool go = true;
      if (line.empty()) {
        if (has_data_) go = on_event(std::string_view(data_));
        data_.clear();
        has_data_ = false;
      } else if (line.substr(0, 5) == "data:") {
        line.remove_prefix(5);
        if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (has_data_) data_.push_back('\n');
        data_.append(line);
        has_data_ = true;
      }
      line_.clear();
      if (!go) return Fed::Stopped;
    }
    return Fed::More;
  }

 private:
  std::size_t max_;
  std::string line_;  // an unfinished line
  std::string data_;  // the data of the event being read
  bool has_data_ = false;
};

}  // namespace tessil::serve
