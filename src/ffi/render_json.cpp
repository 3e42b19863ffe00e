#include "ffi/render_json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "unicode/utf8.hpp"

namespace tessil::ffi {
namespace {

// Deeper input is refused before parsing, so that no reader or writer of the
// value has to recurse that far.
constexpr std::size_t kMaxDepth = 128;

bool nesting_within_limit(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> read_json_object(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string decoded = utf8::decode_lossy(std::string_view(text));
  if (!nesting_within_limit(decoded)) return std::nullopt;
  Json value = Json::parse(decoded, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

Json read_json_object_or_empty(const char* text) {
  std::optional<Json> value = read_json_object(text);
  return value ? std::move(*value) : Json::object();
}

}  // namespace tessil::ffi
