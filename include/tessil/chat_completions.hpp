// The chat-completions layer: requests in the shape most chat applications
// already hold (messages with system/developer/user/assistant/tool roles,
// `tools` as function schemas, `stop`, `response_format`) read into the render
// options of a Quorin format plus the filter options that read its answer;
// and the filter's results written back as chat-completion chunks, or as one
// chat completion for a whole output.
//
// Boundary: this layer reads and writes the chat-completions shapes; what a
// format means (its templates, the filter options that read its answer) it
// looks up in the format table (tessil/formats.hpp). Rendering is
// render_qrn3/4/5, filtering is Filter; sampling keys (temperature, max_tokens, ...) are handed
// back untouched in ChatRequest::generation for the caller's model runtime.
// Errors are values (ErrorKind::Json, the message naming the key and why).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/filter.hpp"
#include "tessil/render.hpp"
#include "tessil/result.hpp"

namespace tessil {

enum class ChatFormat : std::uint8_t { Qrn3 = 3, Qrn4 = 4, Qrn5 = 5 };

// "qrn3", "qrn4", "qrn5" (exact); nullopt for anything else.
std::optional<ChatFormat> chat_format_from_name(std::string_view name) noexcept;
std::string_view to_string(ChatFormat format) noexcept;

// Qrn4 and Qrn5 share one option record.
using ChatRenderOptions = std::variant<RenderQrn3Options, RenderQrn4Options>;

// The prompt numbers tool calls by index (the documents first, when there are
// any, then the call ids in order of first appearance); citations name their
// sources by that index. This keeps both directions for one request.
struct ToolCallIdMap {
  std::vector<std::string> ids_by_index;  // "" at the documents' index
  std::map<std::string, std::uint64_t, std::less<>> index_by_id;

  // The caller's id of a tool-call index; nullptr for the documents' index or
  // an index the request did not have.
  const std::string* id_of(std::uint64_t index) const noexcept;
};

struct ChatRequest {
  ChatFormat format = ChatFormat::Qrn5;
  ChatRenderOptions render_options;
  FilterOptions filter_options;  // preset, stops, document lookup
  ToolCallIdMap tool_call_ids;
  bool has_documents = false;
  std::string model;  // the request's `model`, empty when absent
  // Keys for the caller's sampler, copied as given (model, stream,
  // max_tokens, temperature, top_p, seed, ...). Never read here.
  Json generation = Json::object();
};

// Reads a chat-completions request (a JSON object) for `format`. Every key is
// either mapped, handed back in `generation`, or refused with an error naming
// it; nothing is dropped.
Result<ChatRequest, TessilError> read_chat_request(const Json& request, ChatFormat format);
// The same from JSON text (duplicate keys and nesting past 128 levels refused).
Result<ChatRequest, TessilError> read_chat_request_json(std::string_view text, ChatFormat format);

// Renders the prompt of a read request with its format's render operation.
Result<std::string, TessilError> render_chat_request(const ChatRequest& request);

// Identity of the completion the chunks belong to. Empty id: a fresh
// "chatcmpl-..." id; empty model: the request's; created 0: the current time.
struct ChatCompletionSettings {
  std::string id;
  std::string model;
  std::int64_t created = 0;
  // Seeds the generator of `call_...` ids (0: seeded from the system).
  std::uint64_t seed = 0;
};

struct ChatUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
};

// Stream adapter: wraps a Filter and turns what each write releases into
// chat-completion chunks ("chat.completion.chunk" objects).
//
// The first chunk carries role "assistant". Text goes to `content`, reasoning
// to `reasoning_content`; a tool call gets a dense `index`, a fresh unique
// `call_...` id, type "function" and its name on its first delta, then
// argument fragments (fragments that arrive before the name wait for it).
// Citations ride on the delta that carries their text, in the extension field
// `citations`. Not thread-safe; one stream per answer.
class ChatCompletionStream {
 public:
  explicit ChatCompletionStream(const ChatRequest& request, ChatCompletionSettings settings = {});
  ChatCompletionStream(const FilterOptions& options, ToolCallIdMap ids, ChatCompletionSettings settings = {});
  ~ChatCompletionStream();
  ChatCompletionStream(ChatCompletionStream&&) noexcept;
  ChatCompletionStream& operator=(ChatCompletionStream&&) noexcept;

  // Zero or one chunk per write (a vector so that callers need not care).
  std::vector<Json> write(std::string_view token);
  // The same chunk as compact JSON text appended to `out` (nothing appended
  // when the write released nothing); returns whether a chunk was written.
  // The cheap path for callers that send text (server-sent events, C, the
  // command line): no JSON value is built.
  bool write_text(std::string_view token, std::string& out);
  // finish() as compact JSON text appended to `out`.
  void finish_text(std::string& out, bool hit_token_limit = false, std::optional<ChatUsage> usage = std::nullopt);
  // Flushes the filter and returns the last chunk: what the flush released,
  // `finish_reason` ("length" when `hit_token_limit`, else "tool_calls" when
  // the turn made calls, else "stop") and `usage` when given. Later writes and
  // finishes return nothing / an empty-delta chunk with the same reason.
  Json finish(bool hit_token_limit = false, std::optional<ChatUsage> usage = std::nullopt);

  // The chunk identity in use, and the ids handed out so far:
  // filter tool-call index -> (model's id, `call_...` id).
  const std::string& id() const noexcept;
  struct IssuedCall {
    std::uint64_t filter_index = 0;
    std::string model_id;
    std::string call_id;
  };
  std::vector<IssuedCall> issued_calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whole-output form: runs a fresh filter over the complete output text and
// builds one "chat.completion" object whose message holds content,
// reasoning_content, tool_calls (whole arguments) and citations.
Json chat_completion_from_output(const ChatRequest& request, std::string_view output,
                                 bool hit_token_limit = false, std::optional<ChatUsage> usage = std::nullopt,
                                 ChatCompletionSettings settings = {});

}  // namespace tessil
