// Dialects of the raw-completion backends: URL, request body, events.
#include "serve/backend.hpp"

#include "json/json_input.hpp"

namespace tessil::serve {

std::optional<BackendKind> backend_kind_from_name(std::string_view name) noexcept {
  // Matching is exact and case-sensitive. Any other name yields nullopt.
  if (name == "completion") return BackendKind::Completion;
  if (name == "v1-completions") return BackendKind::V1Completions;
  return std::nullopt;
}

std::string_view to_string(BackendKind kind) noexcept {
  // Every kind other than Completion is named "v1-completions".
  return kind == BackendKind::Completion ? "completion" : "v1-completions";
}

namespace {

constexpr std::string_view kV1Path = "/v1/completions";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::optional<BackendTarget> parse_backend_url(std::string_view url, std::optional<BackendKind> kind,
                                               std::string& error) {
  constexpr std::string_view kScheme = "http://";
  // The scheme check is case-sensitive.
  if (url.substr(0, kScheme.size()) != kScheme) {
    // TLS to the backend is left to a proxy: the gateway sits next to it.
    error = "backend URL must start with http:// (got '" + std::string(url) + "')";
    return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  // The authority runs up to the first slash. It must not contain userinfo, a query or a fragment.
  if (authority.empty() || authority.find_first_of("@?#") != std::string_view::npos) {
    error = "backend URL needs a host (got '" + std::string(url) + "')";
    return std::nullopt;
  }
  // The port is whatever follows the last colon of the authority.
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    // The length limit of five digits is checked before stoi, so stoi never sees a number too
    // large for int.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535) {
      error = "backend URL has a bad port (got '" + std::string(url) + "')";
      return std::nullopt;
    }
  }
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A path that was only slashes counts as no path, so the kind's default path is used.
  if (path == "/") path = {};
  BackendTarget t;
  t.kind = kind.value_or(ends_with(path, kV1Path) ? BackendKind::V1Completions : BackendKind::Completion);
  t.origin = std::string(kScheme) + std::string(authority);
  if (path.empty())
    t.path = t.kind == BackendKind::Completion ? "/completion" : std::string(kV1Path);
  else
    t.path = std::string(path);
  return t;
}

// Builds the streaming request as JSON text. Only the v1 dialect sends a model, and the target's
// own model overrides the one passed in. Generation keys are copied only when they are present and
// not null. The token limit key and the repetition penalty key are renamed for the completion
// dialect.
std::string backend_body(const BackendTarget& target, const std::string& prompt, const ChatRequest& request,
                         const Json& stop, const std::string& model) {
  const Json& g = request.generation;
  const bool completion = target.kind == BackendKind::Completion;
  Json body = Json::object();
  if (!completion) body["model"] = target.model.empty() ? model : target.model;
  body["prompt"] = prompt;
  body["stream"] = true;
  // max_completion_tokens is the newer name of max_tokens; it wins.
  const char* limit_key = completion ? "n_predict" : "max_tokens";
  if (g.contains("max_completion_tokens") && !g["max_completion_tokens"].is_null())
    body[limit_key] = g["max_completion_tokens"];
  else if (g.contains("max_tokens") && !g["max_tokens"].is_null())
    body[limit_key] = g["max_tokens"];
  for (const char* key : {"temperature", "top_p", "seed", "top_k", "min_p", "presence_penalty",
                          "frequency_penalty", "logit_bias"})
    if (g.contains(key) && !g[key].is_null()) body[key] = g[key];
  if (g.contains("repetition_penalty") && !g["repetition_penalty"].is_null())
    body[completion ? "repeat_penalty" : "repetition_penalty"] = g["repetition_penalty"];
  // A single stop string becomes a one-element array. An empty array, or any other type, sends no
  // stop at all.
  if (stop.is_string())
    body["stop"] = Json::array({stop});
  else if (stop.is_array() && !stop.empty())
    body["stop"] = stop;
  return body.dump();
}

namespace {

std::string error_text(const Json& error) {
  // Uses a plain string as it stands, then an object's string "message". Anything else is shown as
  // its JSON text.
  if (error.is_string()) return error.get<std::string>();
  if (error.is_object() && error.contains("message") && error["message"].is_string())
    return error["message"].get<std::string>();
  return error.dump();
}

std::optional<ChatUsage> usage_of(const Json& u) {
  // Both counts must be unsigned integers. A negative, floating or missing count gives no usage at
  // all.
  if (!u.is_object() || !u.contains("prompt_tokens") || !u.contains("completion_tokens")) return std::nullopt;
  if (!u["prompt_tokens"].is_number_unsigned() || !u["completion_tokens"].is_number_unsigned()) return std::nullopt;
  return ChatUsage{u["prompt_tokens"].get<std::uint64_t>(), u["completion_tokens"].get<std::uint64_t>()};
}

}  // namespace

// Turns one stream event's data into text, an end flag, a token-limit flag and usage. "[DONE]"
// ends the stream in either dialect. Text that does not parse to an object, or any object with an
// "error" key, becomes an error before any content is read.
BackendEvent read_backend_event(BackendKind kind, std::string_view data) {
  BackendEvent e;
  if (data == "[DONE]") {
    e.end = true;
    return e;
  }
  // Every token passes here: the library's fast reader (nlohmann's parser
  // only for what it declines) keeps this a small part of a token's cost.
  auto parsed = json::parse_json_text(data);
  if (!parsed || !parsed->is_object()) {
    e.error = "backend sent an event that is not a JSON object";
    return e;
  }
  Json& j = *parsed;
  if (j.contains("error")) {
    e.error = "backend error: " + error_text(j["error"]);
    return e;
  }
  if (kind == BackendKind::Completion) {
    if (j.contains("content") && j["content"].is_string()) e.text = std::move(j["content"].get_ref<std::string&>());
    // For the completion dialect, the event with stop set to true is the last one. The limit is
    // shown either by stopped_limit or by a stop_type of "limit", and usage comes from its
    // evaluated and predicted counts.
    if (j.value("stop", false)) {
      e.end = true;
      e.hit_token_limit = j.value("stopped_limit", false) ||
                          (j.contains("stop_type") && j["stop_type"] == "limit");
      if (j.contains("tokens_evaluated") && j.contains("tokens_predicted") &&
          j["tokens_evaluated"].is_number_unsigned() && j["tokens_predicted"].is_number_unsigned())
        e.usage = ChatUsage{j["tokens_evaluated"].get<std::uint64_t>(), j["tokens_predicted"].get<std::uint64_t>()};
    }
    return e;
  }
  // Only the first choice is read. A finish_reason of "length" marks the token limit.
  if (j.contains("choices") && j["choices"].is_array() && !j["choices"].empty()) {
    Json& c = j["choices"][0];
    if (c.contains("text") && c["text"].is_string()) e.text = std::move(c["text"].get_ref<std::string&>());
    if (c.contains("finish_reason") && c["finish_reason"].is_string())
      e.hit_token_limit = c["finish_reason"] == "length";
  }
  // A usage field that is malformed gives nullopt here, so the event carries no usage.
  if (j.contains("usage")) e.usage = usage_of(j["usage"]);
  // The stream's end is its [DONE]; a finish_reason only marks the limit.
  return e;
}

}  // namespace tessil::serve
