// The render driver behind render_qrn3 / render_qrn4 / render_qrn5, for
// callers that watch the Jinja backend at work (tests, benchmarks).
#pragma once

#include <string>

#include "prompt/backends/jinja_backend.hpp"
#include "prompt/request/request.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil::prompt {

// Reads nothing more, prepares the conversation, chooses the template and
// renders it; `observer`, when given, sees a Jinja render.
Result<std::string, TessilError> render_request(const Request& request, JinjaObserver* observer = nullptr);

}  // namespace tessil::prompt
