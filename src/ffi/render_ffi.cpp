// C entry points of the prompt renderer.
#include <cstdlib>
#include <string>
#include <string_view>

#include "ffi/c_alloc.hpp"
#include "ffi/guard.hpp"
#include "ffi/jinja_limits.hpp"
#include "ffi/render_options.hpp"
#include "tessil/render.hpp"
#include "tessil/tessil.h"

namespace {

using tessil::ffi::c_new;

// Failures reach the caller as a TessilRenderResult that c_error_result builds from the message.
TessilRenderResult* error_result(std::string_view message) { return tessil::ffi::c_error_result<TessilRenderResult>(message); }

// Runs one renderer on a converted record and turns its outcome into a result structure holding
// either the text or the error.
template <class Record, class Render>
TessilRenderResult* render_record(const Record& record, Render render) {
  const auto rendered = render(record);
  // A render failure goes to the caller as its display text.
  if (!rendered) return error_result(rendered.error().display());
  // A prompt with a NUL byte (from "\u0000" in caller JSON) has no C form.
  // A cut or substituted prompt would be sent to the model as if it were the
  // real one, so this is reported as a failure.
  if (rendered.value().find('\0') != std::string::npos) return error_result("result contained null bytes");
  // The result and its text are allocated in C form so that tessil_render_result_free can release
  // them.
  auto* result = c_new<TessilRenderResult>();
  result->text = tessil::ffi::c_string(rendered.value());
  return result;
}

// Shared body of the three _with_limits entry points; conversion, limits and rendering all run
// under run_guarded, so no exception leaves.
template <class COptions, class Render>
TessilRenderResult* render_for_c(const COptions* options, const TessilJinjaLimits* limits, Render render) {
  return tessil::ffi::run_guarded(
      [&]() -> TessilRenderResult* {
        if (options == nullptr) return error_result("null options pointer");
        // RequestError carries a message meant for the caller and is passed on as is; any other
        // exception, such as InternalFailure for a template that is not valid UTF-8, falls through
        // to run_guarded and gets the internal-error prefix.
        try {
          auto record = tessil::ffi::convert_render_options(*options);
          // Limits are set after conversion and override the record's limits; a NULL pointer keeps
          // the defaults.
          record.jinja_limits = tessil::ffi::convert_jinja_limits(limits);
          return render_record(record, render);
        } catch (const tessil::ffi::RequestError& error) {
          return error_result(error.message());
        }
      },
      [](const std::string& failure) { return error_result(failure); });
}

}  // namespace

extern "C" {

// The entry points without limits render with the default Jinja limits.
TESSIL_API TessilRenderResult* tessil_render_qrn3(const TessilRenderQrn3Options* options) {
  return tessil_render_qrn3_with_limits(options, nullptr);
}

TESSIL_API TessilRenderResult* tessil_render_qrn4(const TessilRenderQrn4Options* options) {
  return tessil_render_qrn4_with_limits(options, nullptr);
}

// qrn5 takes the Qrn4 options structure and record; only the render function differs.
TESSIL_API TessilRenderResult* tessil_render_qrn5(const TessilRenderQrn4Options* options) {
  return tessil_render_qrn5_with_limits(options, nullptr);
}

TESSIL_API TessilRenderResult* tessil_render_qrn3_with_limits(const TessilRenderQrn3Options* options,
                                                              const TessilJinjaLimits* limits) {
  return render_for_c(options, limits, [](const tessil::RenderQrn3Options& o) { return tessil::render_qrn3(o); });
}

TESSIL_API TessilRenderResult* tessil_render_qrn4_with_limits(const TessilRenderQrn4Options* options,
                                                              const TessilJinjaLimits* limits) {
  return render_for_c(options, limits, [](const tessil::RenderQrn4Options& o) { return tessil::render_qrn4(o); });
}

TESSIL_API TessilRenderResult* tessil_render_qrn5_with_limits(const TessilRenderQrn4Options* options,
                                                              const TessilJinjaLimits* limits) {
  return render_for_c(options, limits, [](const tessil::RenderQrn4Options& o) { return tessil::render_qrn5(o); });
}

// Releases the text and error fields and then the structure through c_free_result.
TESSIL_API void tessil_render_result_free(TessilRenderResult* result) {
  tessil::ffi::c_free_result(result, &TessilRenderResult::text, &TessilRenderResult::error);
}

}  // extern "C"
