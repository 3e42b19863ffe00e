// `tessil template`: renders a model's Jinja chat template with a context
// (the template's variables as a JSON object), as Python chat tooling would.
#include <iostream>

#include "cli.hpp"
#include "tessil/chat_template.hpp"
#include "tessil/text.hpp"

namespace tessil::cli {

int run_template(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << "usage: tessil template FILE [CONTEXT.json]\n\n"
                   "Renders the Jinja chat template in FILE with CONTEXT.json (or standard input),\n"
                   "a JSON object of the template's variables (messages, tools,\n"
                   "add_generation_prompt, bos_token...), and prints the prompt exactly as it is.\n";
      return kOk;
    }
    if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option '" + a + "'");
    files.push_back(a);
  }
  if (files.empty()) throw UsageError("no template file given (usage: tessil template FILE [CONTEXT.json])");
  if (files.size() > 2) throw UsageError("too many arguments (usage: tessil template FILE [CONTEXT.json])");
  const std::string source = read_input(files[0]);
  if (!is_valid_utf8(source)) throw UsageError("the template is not valid UTF-8");
  const nlohmann::ordered_json context =
      parse_json(read_input(files.size() > 1 ? std::optional<std::string>(files[1]) : std::nullopt), "context");
  if (!context.is_object()) throw UsageError("the context must be a JSON object");
  auto rendered = render_chat_template(source, context);
  if (!rendered) {
    std::cerr << "tessil template: " << rendered.error().message << "\n";
    return kFailure;
  }
  std::cout << *rendered;
  return kOk;
}

}  // namespace tessil::cli
