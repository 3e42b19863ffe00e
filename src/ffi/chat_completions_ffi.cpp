// C entry points of the chat-completions layer: JSON text in, JSON text out.
// Every entry point runs under the shared failure guard.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ffi/c_alloc.hpp"
#include "ffi/guard.hpp"
#include "tessil/chat_completions.hpp"
#include "tessil/tessil.h"
#include "unicode/utf8.hpp"

// Opaque stream handle. tessil_chat_request_read creates it with new, and only
// tessil_chat_stream_free deletes it. The request result's free function leaves it alone, so the
// stream outlives the result it came in.
struct TessilChatStream {
  tessil::ChatCompletionStream stream;
};

namespace {

using tessil::ffi::c_new;

// The structure is zeroed, so in an error result every field except `error` stays NULL.
TessilChatJsonResult* json_error(std::string_view message) { return tessil::ffi::c_error_result<TessilChatJsonResult>(message); }

TessilChatRequestResult* request_error(std::string_view message) { return tessil::ffi::c_error_result<TessilChatRequestResult>(message); }

// The request read for `format`, or the error text hosts show.
tessil::Result<tessil::ChatRequest, std::string> read(const char* request_json, const char* format) {
  // decode_lossy keeps the error text valid UTF-8 even when the host's format bytes are not.
  const auto chosen = tessil::chat_format_from_name(format);
  if (!chosen)
    return tessil::unexpected("Invalid format: '" + tessil::utf8::decode_lossy(format) +
                              "', expected one of: qrn3, qrn4, qrn5");
  // The reader's own message is kept behind a fixed prefix, so the host can tell a bad request
  // from a bad format name.
  auto read = tessil::read_chat_request_json(request_json, *chosen);
  if (!read) return tessil::unexpected("Invalid request: " + read.error().message);
  return std::move(*read);
}

// A NULL usage pointer means no usage figures. Otherwise only the two token counts are copied.
std::optional<tessil::ChatUsage> usage_of(const TessilChatUsage* usage) {
  if (usage == nullptr) return std::nullopt;
  return tessil::ChatUsage{usage->prompt_tokens, usage->completion_tokens};
}

// Empty text leaves `json` NULL. A write that yields no chunk therefore returns a result with both
// `json` and `error` NULL.
TessilChatJsonResult* json_result(std::string_view text) {
  auto* r = c_new<TessilChatJsonResult>();
  if (!text.empty()) r->json = tessil::ffi::c_string(text);
  return r;
}

}  // namespace

extern "C" {

// NULL arguments return NULL rather than an error result, so callers must check the pointer before
// reading fields. The steps run in this order: read the request, render the prompt, reject NUL
// bytes, and only then allocate.
TESSIL_API TessilChatRequestResult* tessil_chat_request_read(const char* request_json, const char* format) {
  if (request_json == nullptr || format == nullptr) return nullptr;
  return tessil::ffi::run_guarded(
      [&]() -> TessilChatRequestResult* {
        auto request = read(request_json, format);
        if (!request) return request_error(request.error());
        auto prompt = tessil::render_chat_request(*request);
        // Render failures use display() for their text and get their own prefix, apart from read
        // failures.
        if (!prompt) return request_error("Render error: " + prompt.error().display());
        // A prompt with a NUL byte has no C form; a cut prompt must not reach
        // the model as if it were whole.
        if (prompt->find('\0') != std::string::npos) return request_error("result contained null bytes");
        auto* r = c_new<TessilChatRequestResult>();
        r->prompt = tessil::ffi::c_string(*prompt);
        // The request's generation value goes back to the host as JSON text produced by dump().
        r->generation = tessil::ffi::c_string(request->generation.dump());
        // The stream is built from the same request, so later write and finish calls on this
        // handle continue this request.
        r->stream = new TessilChatStream{tessil::ChatCompletionStream(*request)};
        return r;
      },
      [](const std::string& failure) { return request_error(failure); });
}

// Frees the three strings and the structure, but not `stream`. That handle must still be passed to
// tessil_chat_stream_free.
TESSIL_API void tessil_chat_request_result_free(TessilChatRequestResult* result) {
  tessil::ffi::c_free_result(result, &TessilChatRequestResult::prompt, &TessilChatRequestResult::generation, &TessilChatRequestResult::error);
}

// Each token is decoded lossily and passed to the stream. The stream's output for this token lands
// in `chunk`, which may be empty; then `json` is NULL.
TESSIL_API TessilChatJsonResult* tessil_chat_stream_write(TessilChatStream* stream, const char* token) {
  if (stream == nullptr || token == nullptr) return nullptr;
  return tessil::ffi::run_guarded(
      [&] {
        std::string chunk;
        stream->stream.write_text(tessil::utf8::decode_lossy(token), chunk);
        return json_result(chunk);
      },
      [](const std::string& failure) { return json_error(failure); });
}

// Ends the stream. `usage` may be NULL and `hit_token_limit` is passed through unchanged. The
// handle itself still needs tessil_chat_stream_free.
TESSIL_API TessilChatJsonResult* tessil_chat_stream_finish(TessilChatStream* stream, bool hit_token_limit,
                                                           const TessilChatUsage* usage) {
  if (stream == nullptr) return nullptr;
  return tessil::ffi::run_guarded(
      [&] {
        std::string chunk;
        stream->stream.finish_text(chunk, hit_token_limit, usage_of(usage));
        return json_result(chunk);
      },
      [](const std::string& failure) { return json_error(failure); });
}

// Deleting NULL is a no-op.
TESSIL_API void tessil_chat_stream_free(TessilChatStream* stream) { delete stream; }

// One-shot form: no stream handle. The request is read again, and the completion is built from the
// whole output in one call.
TESSIL_API TessilChatJsonResult* tessil_chat_completion_from_output(const char* request_json, const char* format,
                                                                    const char* output, bool hit_token_limit,
                                                                    const TessilChatUsage* usage) {
  if (request_json == nullptr || format == nullptr || output == nullptr) return nullptr;
  return tessil::ffi::run_guarded(
      [&]() -> TessilChatJsonResult* {
        auto request = read(request_json, format);
        if (!request) return json_error(request.error());
        const tessil::Json done = tessil::chat_completion_from_output(
            *request, tessil::utf8::decode_lossy(output), hit_token_limit, usage_of(usage));
        return json_result(done.dump());
      },
      [](const std::string& failure) { return json_error(failure); });
}

// Frees both strings and the structure; NULL is a no-op inside c_free_result.
TESSIL_API void tessil_chat_json_result_free(TessilChatJsonResult* result) {
  tessil::ffi::c_free_result(result, &TessilChatJsonResult::json, &TessilChatJsonResult::error);
}

}  // extern "C"
