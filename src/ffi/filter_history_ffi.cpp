// C entry point that teaches filter options a request's messages and
// documents, so that citations carry the caller's document ids.
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "ffi/c_alloc.hpp"
#include "ffi/filter_handles.hpp"
#include "ffi/guard.hpp"
#include "json/json_input.hpp"
#include "tessil/chat.hpp"
#include "tessil/tessil.h"
#include "unicode/utf8.hpp"

namespace {

// NULL means an empty list, as None does in Python. `prefix` names the
// argument in the error ("Invalid messages: ...").
tessil::Result<tessil::Json, std::string> read_list_text(const char* text, std::string_view prefix) {
  if (text == nullptr) return tessil::Json::array();
  auto value = tessil::json::parse_config_json(tessil::utf8::decode_lossy(std::string_view(text)));
  if (!value) return tessil::unexpected(std::string(prefix) + value.error().message);
  return std::move(*value);
}

}  // namespace

extern "C" {

TESSIL_API char* tessil_filter_options_with_message_history(TessilFilterOptions* options, const char* messages,
                                                            const char* documents) {
  if (options == nullptr) return nullptr;
  return tessil::ffi::run_guarded(
      [&]() -> char* {
        auto messages_value = read_list_text(messages, "Invalid messages: ");
        if (!messages_value) return tessil::ffi::c_error_string(messages_value.error());
        auto documents_value = read_list_text(documents, "Invalid documents: ");
        if (!documents_value) return tessil::ffi::c_error_string(documents_value.error());
        // The reader's message already names the argument.
        auto table = tessil::document_lookup_from_json(*messages_value, *documents_value);
        if (!table) return tessil::ffi::c_error_string(table.error().message);
        options->options.with_document_lookup(std::move(*table));
        return nullptr;
      },
      [](const std::string& failure) { return tessil::ffi::c_error_string(failure); });
}

TESSIL_API void tessil_error_free(char* error) { std::free(error); }

}  // extern "C"
