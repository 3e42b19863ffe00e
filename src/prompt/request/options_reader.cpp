// The public reading entry points: the request records from JSON values and
// from JSON text, read by the field tables of record_tables.hpp.
#include <vector>

#include "json/json_input.hpp"
#include "prompt/request/record_tables.hpp"

namespace tessil::prompt {
namespace {

// Builds a reader rooted at `root`, default-constructs `T` and reads `value` into it through a
// JsonNode. On refusal, the error the reader recorded becomes a JSON TessilError. The root
// ("messages", "documents" or empty for the options records) is where the error's path starts.
template <class T, class ReadFn>
Result<T, TessilError> read_root(const Json& value, std::string_view root, ReadFn&& read) {
  ValueReader r(root);
  T out{};
  if (!read(r, JsonNode(value), out)) return unexpected(TessilError::json(r.error()));
  return out;
}

template <class T, class ReadFn>
Result<T, TessilError> read_root_text(std::string_view text, ReadFn&& read) {
  // A parse failure is returned unchanged, before any field is read; parsed text is then read from
  // an empty root, like an options record given as a value.
  auto parsed = json::parse_config_json(text);
  if (!parsed) return unexpected(std::move(parsed.error()));
  return read_root<T>(*parsed, "", read);
}

// The record_tables.hpp readers are templates over the node type. These wrappers fix the node to
// JsonNode so they can be passed as plain callables.
constexpr auto as_messages = list_of<as_message>;
constexpr auto as_qrn3 = [](ValueReader& r, const JsonNode& v, RenderQrn3Options& o) { return read_qrn3(r, v, o); };
constexpr auto as_qrn4 = [](ValueReader& r, const JsonNode& v, RenderQrn4Options& o) { return read_qrn4(r, v, o); };

}  // namespace
}  // namespace tessil::prompt

namespace tessil {

// Errors here are reported under the root "messages".
Result<std::vector<Message>, TessilError> read_messages(const Json& value) {
  return prompt::read_root<std::vector<Message>>(value, "messages", prompt::as_messages);
}

Result<std::vector<Json>, TessilError> read_documents(const Json& value) {
  return prompt::read_root<std::vector<Json>>(value, "documents", prompt::as_documents);
}

Result<RenderQrn3Options, TessilError> read_render_qrn3_options(const Json& value) {
  return prompt::read_root<RenderQrn3Options>(value, "", prompt::as_qrn3);
}

Result<RenderQrn4Options, TessilError> read_render_qrn4_options(const Json& value) {
  return prompt::read_root<RenderQrn4Options>(value, "", prompt::as_qrn4);
}

Result<RenderQrn3Options, TessilError> read_render_qrn3_options_json(std::string_view text) {
  return prompt::read_root_text<RenderQrn3Options>(text, prompt::as_qrn3);
}

Result<RenderQrn4Options, TessilError> read_render_qrn4_options_json(std::string_view text) {
  return prompt::read_root_text<RenderQrn4Options>(text, prompt::as_qrn4);
}

}  // namespace tessil
