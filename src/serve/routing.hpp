// Routing: which job answers a request, decided from its head alone, with
// the access check on the way. GET /health and GET /v1/models are answered
// here; POST /v1/chat/completions goes to the chat exchange once its body
// is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessil::serve {

struct GatewayState;

struct RequestHead {
  std::string_view method, target;
  std::string_view authorization, content_encoding;
  std::optional<std::uint64_t> content_length;
  bool has_body = false;
};

struct Route {
  enum class Job { Answer, Chat };
  Job job = Job::Answer;
  // For Answer: the JSON answer, and extra header lines ("Name: value\r\n").
  int status = 200;
  std::string body;
  std::string extra_headers;
};

Route route(const GatewayState& g, const RequestHead& head);

}  // namespace tessil::serve
