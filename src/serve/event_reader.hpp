// Splits a server-sent event stream, as its bytes arrive in arbitrary
// pieces, into the data of each event. Only `data:` fields matter to the
// backends the gateway reads; comments and other fields are skipped.
#pragma once

#include <string>
#include <string_view>

namespace tessil::serve {

class EventReader {
 public:
  // Feeds bytes; calls on_event(data) for every event they complete (the
  // data lines of one event joined with "\n"). Stops early, returning false,
  // when on_event returns false.
  template <class F>
  bool feed(std::string_view bytes, F&& on_event) {
    pending_.append(bytes);
    std::size_t start = 0;
    bool go = true;
    for (std::size_t nl; go && (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending_.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
    }
    pending_.erase(0, start);
    return go;
  }

 private:
  std::string pending_;  // an unfinished line
  std::string data_;     // the data of the event being read
  bool has_data_ = false;
};

}  // namespace tessil::serve
