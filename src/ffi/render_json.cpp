/*
 * Reads caller JSON texts as objects after lenient UTF-8 decoding; a text that is NULL, fails to
 * parse or holds a non-object yields nothing.
 */
#include "ffi/render_json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "json/json_input.hpp"
#include "unicode/utf8.hpp"

namespace tessil::ffi {

std::optional<Json> read_json_object(const char* text) {
  if (text == nullptr) return std::nullopt;
  auto value = json::parse_json_text(utf8::decode_lossy(std::string_view(text)));
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

Json read_json_object_or_empty(const char* text) {
  std::optional<Json> value = read_json_object(text);
  return value ? std::move(*value) : Json::object();
}

}  // namespace tessil::ffi
