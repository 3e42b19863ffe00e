// A JinjaObserver that records what the Jinja backend hands to the engine,
// with the lists the backend binds as values converted to JSON by the
// reference conversion (jinja_inputs.hpp), for tests and benchmarks that
// render the very same template and context elsewhere (with Jinja2, say).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jinja_inputs.hpp"
#include "prompt/conversation/template_messages.hpp"
#include "prompt/driver.hpp"
#include "tessil/render.hpp"

namespace tessil::prompt {

struct JinjaRenderJob {
  std::string source;  // the template text
  Json context;        // the variables, as the template sees them
};

class JinjaJobCapture final : public JinjaObserver {
 public:
  const std::vector<JinjaRenderJob>& jobs() const noexcept { return jobs_; }

  // The render operations, watched.
  Result<std::string, TessilError> render_qrn3(const RenderQrn3Options& o) {
    return render_request(read_request(o), this);
  }
  Result<std::string, TessilError> render_qrn4(const RenderQrn4Options& o) {
    return render_request(read_request(o, Format::Qrn4), this);
  }
  Result<std::string, TessilError> render_qrn5(const RenderQrn4Options& o) {
    return render_request(read_request(o, Format::Qrn5), this);
  }

  void rendering(std::string_view source, const Json& variables, const FormatEntry& format,
                 const Request& request) override {
    const SpecialTokenEscaper escaper(request.escaped_special_tokens);
    Json context = variables;
    for (auto table : {format.variables, format.jinja_variables}) {
      for (const ContextVariable& variable : table) {
        if (variable.source == VariableSource::Request) continue;  // already in `variables`
        Json& slot = context[std::string(variable.name)];
        switch (variable.source) {
          case VariableSource::Request: break;
          case VariableSource::Messages: {
            // Fails exactly where building the values failed: never here.
            auto prepared = prepare_template_messages(request.messages, !request.documents.empty(), escaper);
            auto converted =
                prepared ? to_jinja_messages(std::move(*prepared), request.raw_tool_strings) : Json(nullptr);
            slot = converted ? std::move(*converted) : Json(nullptr);
            break;
          }
          case VariableSource::Documents: slot = to_jinja_documents(request.documents, escaper); break;
          case VariableSource::Tools: slot = to_jinja_tools(request.available_tools, request.raw_tool_strings); break;
        }
      }
    }
    jobs_.push_back({std::string(source), std::move(context)});
  }

 private:
  std::vector<JinjaRenderJob> jobs_;
};

}  // namespace tessil::prompt
