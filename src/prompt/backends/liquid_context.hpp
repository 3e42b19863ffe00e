// The context of template variables the drivers hand to a template.
//
// It starts as a copy of the caller's additional_template_fields; the
// format's own variables are then set over it, so a caller cannot override
// them.
#pragma once

#include <optional>
#include <string>

#include "tessil/error.hpp"
#include "tessil/render.hpp"
#include "tessil/result.hpp"

namespace tessil::jinja {
class Bindings;
}

namespace tessil::prompt {

// What a driver wants from the context builders beyond the options.
struct ContextPlan {
  // Non-null on the Jinja path: the converted Jinja messages are bound there
  // as `messages` (jinja_values.hpp, tool names and descriptions raw when
  // `raw_tool_strings`), so that a conversion error fails the build. The JSON
  // keeps null in `messages` (unless a JinjaJobCapture is recording: it sees
  // the JSON conversion there), `documents` and `available_tools`, in their
  // places in the key order, instead of preparing lists for nothing.
  jinja::Bindings* values = nullptr;
  bool raw_tool_strings = false;
  // A caller field set to false when additional_template_fields lacks it
  // (render_qrn5's "json_tool_results"), placed after the caller's fields.
  const char* default_false_field = nullptr;
};

Json qrn3_context(const RenderQrn3Options& options, Json messages, Json documents, Json tools,
                  const ContextPlan& plan = {});
Json qrn4_context(const RenderQrn4Options& options, Json messages, Json documents, Json tools,
                  const ContextPlan& plan = {});

// The whole context a render call hands to its Liquid template: the request
// prepared and validated, then the variables above. (render_qrn3 refuses
// multipart content before this point; so does this function.)
Result<Json, TessilError> build_qrn3_context(const RenderQrn3Options& options,
                                             const ContextPlan& plan = {});
Result<Json, TessilError> build_qrn4_context(const RenderQrn4Options& options,
                                             const ContextPlan& plan = {});

// The first number in `value` that a template engine holding signed 64-bit
// integers cannot represent (an unsigned integer above INT64_MAX), as text.
std::optional<std::string> find_unrepresentable_number(const Json& value);

}  // namespace tessil::prompt
