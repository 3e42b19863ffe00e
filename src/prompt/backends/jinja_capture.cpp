/*
 * Keeps a per-thread chain of captures: each constructor makes itself the active capture and
 * remembers the outer one, and its destructor puts the outer one back, so record reaches only the
 * innermost.
 */
#include "prompt/backends/jinja_capture.hpp"

namespace tessil::prompt {

namespace {
thread_local JinjaJobCapture* active_capture = nullptr;
}

JinjaJobCapture::JinjaJobCapture() : outer_(active_capture) { active_capture = this; }

JinjaJobCapture::~JinjaJobCapture() { active_capture = outer_; }

bool JinjaJobCapture::active() noexcept { return active_capture != nullptr; }

void JinjaJobCapture::record(std::string_view source, const Json& context) {
  if (active_capture != nullptr)
    active_capture->jobs_.push_back({std::string(source), context});
}

}  // namespace tessil::prompt
