// Routing: the endpoints, the access check, and the refusals a request's
// head alone decides (401, 404, 413, 415).
#include "serve/routing.hpp"

#include <boost/beast/core/string.hpp>

#include "serve/access.hpp"
#include "serve/errors.hpp"
#include "serve/gateway_state.hpp"

namespace tessil::serve {
namespace {

Route answer(int status, std::string body, std::string extra_headers = {}) {
  return {Route::Job::Answer, status, std::move(body), std::move(extra_headers)};
}

// Every head-decided refusal has the type invalid_request_error.
Route refusal(int status, std::string_view message, std::string_view code) {
  return answer(status, error_body(message, "invalid_request_error", code));
}

// The status turns to "stopping" once shutdown begins, so a load balancer can stop sending
// requests.
std::string health_body(const GatewayState& g) {
  const Json body = {{"status", g.stopping ? "stopping" : "ok"},
                     {"active_streams", g.active.load()},
                     {"max_streams", g.s.max_streams}};
  return body.dump();
}

// The single entry lists the served model, with created fixed at 0.
std::string models_body(const GatewayState& g) {
  const Json body = {{"object", "list"},
                     {"data", Json::array({{{"id", g.model},
                                            {"object", "model"},
                                            {"created", 0},
                                            {"owned_by", "tessil"},
                                            {"format", std::string(to_string(g.s.format))}}})}};
  return body.dump();
}

}  // namespace

// The path is compared without its query, so "/health?x=1" still matches. The order matters:
// health comes before the key check, and the key check comes before the 404. A request without the
// key to any other path gets 401, whether or not the endpoint exists.
Route route(const GatewayState& g, const RequestHead& head) {
  const std::string_view path = head.target.substr(0, head.target.find('?'));
  // Open without the key, for load balancers.
  if (head.method == "GET" && path == "/health") return answer(200, health_body(g));
  if (!authorized(head.authorization, g.s.api_key))
    return answer(401,
                  error_body("missing or wrong API key (send it as a bearer token)", "invalid_request_error",
                             "invalid_api_key"),
                  "WWW-Authenticate: Bearer\r\n");
  if (head.method == "GET" && path == "/v1/models") return answer(200, models_body(g));
  // Any other method on the chat path, and any unknown path, gets 404 rather than 405.
  if (head.method != "POST" || path != "/v1/chat/completions")
    return refusal(404, "no such endpoint", "not_found");
  // A compressed body could inflate far beyond --max-body: not accepted.
  if (!head.content_encoding.empty() && !beast::iequals(beast::string_view(head.content_encoding.data(), head.content_encoding.size()), "identity"))
    return refusal(415, "compressed request bodies are not accepted (send it without Content-Encoding)",
                   "unsupported_encoding");
  // Only a declared Content-Length is checked here; a body exactly at the limit passes. A request
  // without Content-Length passes this check.
  if (head.content_length && *head.content_length > g.s.max_body_bytes)
    return refusal(413, "request body too large", "body_too_large");
  // A Chat route carries no status or body. The connection reads the body and hands it to the chat
  // exchange.
  return {Route::Job::Chat, 0, {}, {}};
}

}  // namespace tessil::serve
