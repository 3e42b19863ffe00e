// JSON written member by member, into text or into a value, so that one
// writer of a shape (chunk_writer.hpp) serves callers of either form.
// Internal to the chat component.
//
// A writer calls key() before each member of an object and item() before
// each element of a list, then one value call (string, integer, null, value,
// or begin_/end_ of an object or list). Both outs can resume inside an
// object written earlier (a cached head), so that the part of a shape that
// never changes is written once per stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_text.hpp"
#include "tessil/chat.hpp"

namespace tessil::chat {

// Compact JSON text appended to a string: byte for byte what Json::dump()
// gives for the same value.
class TextOut {
 public:
  // Which open containers already hold a member, outermost first.
  struct Frame {
    std::array<bool, 8> filled{};  // a chunk nests seven deep at most
    std::size_t depth = 0;
  };

  explicit TextOut(std::string& out) : out_(out) {}
  TextOut(std::string& out, const Frame& frame) : out_(out), frame_(frame) {}
  const Frame& frame() const noexcept { return frame_; }

  void key(std::string_view name) {
    separate();
    out_ += '"';
    out_ += name;  // our own member names: nothing to escape
    out_ += "\":";
  }
  void item() { separate(); }
  void string(std::string_view text) { json::append_json_string(out_, text); }
  void integer(std::int64_t n) { out_ += std::to_string(n); }
  void integer(std::uint64_t n) { out_ += std::to_string(n); }
  void null() { out_ += "null"; }
  void value(const Json& v) { out_ += v.dump(); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

 private:
  void separate() {
    bool& filled = frame_.filled[frame_.depth - 1];
    if (filled) out_ += ',';
    filled = true;
  }
  void open(char c) {
    out_ += c;
    frame_.filled[frame_.depth++] = false;
  }
  void close(char c) {
    out_ += c;
    --frame_.depth;
  }

  std::string& out_;
  Frame frame_;
};

// The same into a JSON value, built in place.
class ValueOut {
 public:
  explicit ValueOut(Json& root) : root_(root) {}
  // Resumes in `root`, written earlier with `depth` containers left open:
  // the open container of each level is the last member of the one before.
  ValueOut(Json& root, std::size_t depth) : root_(root) {
    if (depth == 0) return;
    open_[depth_++] = &root_;
    while (depth_ < depth) {
      open_[depth_] = &open_[depth_ - 1]->back();
      ++depth_;
    }
  }
  std::size_t depth() const noexcept { return depth_; }

  void key(std::string_view name) { key_ = name; }
  void item() {}
  void string(std::string text) { put(std::move(text)); }
  void integer(std::int64_t n) { put(n); }
  void integer(std::uint64_t n) { put(n); }
  void null() { put(nullptr); }
  void value(Json v) { put(std::move(v)); }
  void begin_object() { push(put(Json::object())); }
  void end_object() { --depth_; }
  void begin_array() { push(put(Json::array())); }
  void end_array() { --depth_; }

 private:
  // Only the innermost open container grows, so the pointers to the open
  // ones (its ancestors and itself) stay valid.
  Json& put(Json v) {
    if (depth_ == 0) return root_ = std::move(v);
    Json& at = *open_[depth_ - 1];
    if (at.is_array()) {
      at.push_back(std::move(v));
      return at.back();
    }
    return at[std::string(key_)] = std::move(v);
  }

  void push(Json& container) { open_[depth_++] = &container; }

  Json& root_;
  std::array<Json*, 8> open_{};  // a chunk nests seven deep at most
  std::size_t depth_ = 0;
  std::string_view key_;
};

}  // namespace tessil::chat
