// `tessil render`: prints the prompt a render request produces.
#include <iostream>

#include "cli.hpp"
#include "tessil/render.hpp"
#include "tessil/text.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kHelp = R"(usage: tessil render qrn3|qrn4|qrn5 [--newline] [REQUEST.json]

Reads render options as JSON (a file, or standard input; the same keys as the
Python `config` dict) and prints the prompt exactly as rendered. --newline adds
a line feed after it. Exit status: 2 for input that cannot be read, 1 when
rendering fails.
)";

}  // namespace

int run_render(const std::vector<std::string>& args) {
  if (wants_chat_completions(args)) return run_render_chat_completions(args);
  std::optional<std::string> format, path;
  bool newline = false;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return kOk;
    }
    if (a == "--newline") newline = true;
    else if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option '" + a + "'");
    else if (!format) format = a;
    else if (!path) path = a;
    else throw UsageError("more than one request file given");
  }
  if (!format) throw UsageError("which format? qrn3, qrn4 or qrn5 (see tessil render --help)");
  if (*format != "qrn3" && *format != "qrn4" && *format != "qrn5")
    throw UsageError("unknown format '" + *format + "'");
  const std::string text = read_input(path);
  if (!is_valid_utf8(text)) throw UsageError("request is not valid UTF-8");

  Result<std::string, TessilError> prompt = std::string();
  if (*format == "qrn3") {
    auto options = read_render_qrn3_options_json(text);
    if (!options) throw UsageError(options.error().display());
    prompt = render_qrn3(*options);
  } else {
    auto options = read_render_qrn4_options_json(text);
    if (!options) throw UsageError(options.error().display());
    prompt = *format == "qrn4" ? render_qrn4(*options) : render_qrn5(*options);
  }
  if (!prompt) {
    std::cerr << "tessil render: " << prompt.error().display() << "\n";
    return kFailure;
  }
  std::cout << *prompt;
  if (newline) std::cout << "\n";
  return kOk;
}

}  // namespace tessil::cli
