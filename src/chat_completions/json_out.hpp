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
#include <cstring>
#include <string>
#include <string_view>

#include "json/json_text.hpp"
#include "tessil/chat.hpp"

namespace tessil::chat {

// Compact JSON text appended to a string: byte for byte what Json::dump()
// gives for the same value.
class TextOut {
 public:
  static constexpr std::size_t kLongestKey = 32;

  // Which open containers already hold a member, outermost first.
  struct Frame {
    std::array<bool, 8> filled{};  // a chunk nests seven deep at most
    std::size_t depth = 0;
  };

  explicit TextOut(std::string& out) : out_(out) {}
  TextOut(std::string& out, const Frame& frame) : out_(out), frame_(frame) {}
  const Frame& frame() const noexcept { return frame_; }

  // Our own member names: nothing to escape. Written in one append, since a
  // chunk of a running stream is mostly its keys.
  void key(std::string_view name) {
    if (name.size() > kLongestKey) {
      separate();
      out_ += '"';
      out_ += name;
      out_ += "\":";
      return;
    }
    bool& filled = frame_.filled[frame_.depth - 1];
    char text[kLongestKey + 4];
    std::size_t n = 0;
    if (filled) text[n++] = ',';
    filled = true;
    text[n++] = '"';
    std::memcpy(text + n, name.data(), name.size());
    n += name.size();
    text[n++] = '"';
    text[n++] = ':';
    out_.append(text, n);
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
  // Where the open containers sit: for each but the outermost, its position
  // among the members or elements of the one around it.
  using Path = std::array<std::size_t, 8>;
  Path path(std::size_t& length) const {
    Path out{};
    length = depth_ == 0 ? 0 : depth_ - 1;
    for (std::size_t d = 1; d < depth_; ++d) {
      const Json& around = *open_[d - 1];
      std::size_t i = 0;
      if (around.is_array()) {
        while (&around[i] != open_[d]) ++i;
      } else {
        const auto& members = around.get_ref<const Json::object_t&>();
        while (&(members.begin() + i)->second != open_[d]) ++i;
      }
      out[d - 1] = i;
    }
    return out;
  }

  // Resumes in `root`, written earlier, inside the containers at `path`. A
  // member written again replaces the one there in place, so a value can
  // start from a whole prototype of its shape without its objects growing
  // (which would copy their members).
  ValueOut(Json& root, const Path& path, std::size_t length) : root_(root) {
    push(root_);
    for (std::size_t d = 0; d < length; ++d) {
      Json& around = *open_[depth_ - 1];
      push(around.is_array() ? around[path[d]] : (around.get_ref<Json::object_t&>().begin() + path[d])->second);
    }
  }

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
