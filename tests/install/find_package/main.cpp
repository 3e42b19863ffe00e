// Uses the C++ interface (installed headers + static library) and the C
// interface of the same library.
#include <cstdio>
#include <string>

#include <tessil/render.hpp>
#include <tessil/tessil.h>

// Builds one user message, renders it through the C++ render_qrn5 and checks that its text
// appears. Then the C entry point given null options must return null text with the message null
// options pointer. The program exits 0 only if both checks pass.
int main() {
  tessil::RenderQrn4Options options;
  tessil::Message user;
  user.role = tessil::Role::User;
  tessil::Content text;
  text.type = tessil::ContentType::Text;
  text.text = "Hello from C++";
  user.content.push_back(text);
  options.messages.push_back(user);
  const auto prompt = tessil::render_qrn5(options);
  if (!prompt || prompt.value().find("Hello from C++") == std::string::npos) {
    std::fprintf(stderr, "render_qrn5 failed: %s\n", prompt ? "text missing" : prompt.error().display().c_str());
    return 1;
  }

  TessilRenderResult* none = tessil_render_qrn5(nullptr);
  const bool refused = none->text == nullptr && std::string(none->error) == "null options pointer";
  // The C result is freed on the refusal path too, before the check decides the exit code.
  tessil_render_result_free(none);
  if (!refused) return 1;
  std::puts("find_package consumer: ok");
  return 0;
}
