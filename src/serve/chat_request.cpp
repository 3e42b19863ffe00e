// From a request body to a backend body: reading, checks, rendering.
#include "serve/chat_request.hpp"

#include "serve/errors.hpp"

namespace tessil::serve {
namespace {

ErrorAnswer bad(std::string message, std::string_view param = {}, std::string_view code = {}) {
  return {400, error_body(message, "invalid_request_error", code, param)};
}

// The bounds OpenAI-style servers put on what a client asks of the model:
// a token limit that is a positive integer, a few short stops. Unchecked,
// a huge or negative limit or a million stops would reach the backend.
std::optional<ErrorAnswer> check_bounds(const ServeSettings& s, const ChatRequest& request) {
  const Json& g = request.generation;
  for (const char* key : {"max_tokens", "max_completion_tokens"}) {
    if (!g.contains(key) || g[key].is_null()) continue;
    const Json& v = g[key];
    const bool ok = (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() > 0)) &&
                    v.get<std::uint64_t>() >= 1 && v.get<std::uint64_t>() <= s.max_tokens_limit;
    if (!ok) {
      // Appended piece by piece: GCC 12 reports a false -Wrestrict on the
      // chain of + over a literal here.
      std::string message = "`";
      message.append(key).append("` must be a positive integer of at most ");
      message += std::to_string(s.max_tokens_limit);
      return bad(message, key);
    }
  }
  // The request's `stop`, as the reader took it (a string or a list).
  const std::vector<std::string>& stops = request.filter_options.exclusive_stops;
  if (stops.size() > s.max_stops)
    return bad("`stop` takes at most " + std::to_string(s.max_stops) + " sequences", "stop");
  for (const std::string& stop : stops)
    if (stop.size() > s.max_stop_bytes)
      return bad("`stop` sequences are at most " + std::to_string(s.max_stop_bytes) + " bytes long", "stop");
  return std::nullopt;
}

}  // namespace

std::variant<PreparedChat, ErrorAnswer> prepare_chat(const ServeSettings& s, const std::string& model,
                                                     const std::string& body) {
  auto read = read_chat_request_json(body, s.format);
  if (!read) return bad(read.error().message);
  PreparedChat p{std::move(*read), {}, false, false};
  const Json& g = p.request.generation;
  if (g.contains("model") && !g["model"].is_null() && g["model"] != model) {
    const std::string asked = g["model"].is_string() ? g["model"].get<std::string>() : g["model"].dump();
    return bad("unknown model '" + asked + "': this gateway serves '" + model + "' (format " +
                   std::string(to_string(s.format)) + ")",
               "model", "model_not_found");
  }
  if (g.contains("stream") && !g["stream"].is_boolean() && !g["stream"].is_null())
    return bad("`stream` must be true or false", "stream");
  if (auto e = check_bounds(s, p.request)) return std::move(*e);
  // Null counts as absent for both (value() would throw on it).
  p.streamed = g.contains("stream") && g["stream"] == true;
  p.include_usage = g.contains("stream_options") && g["stream_options"].is_object() &&
                    g["stream_options"].contains("include_usage") && g["stream_options"]["include_usage"] == true;
  auto prompt = render_chat_request(p.request);
  if (!prompt) return bad(prompt.error().message);
  const Json stops(p.request.filter_options.exclusive_stops);
  p.backend_body = backend_body(s.backend, *prompt, p.request, stops, model);
  return p;
}

}  // namespace tessil::serve
