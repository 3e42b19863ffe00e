// `tessil template`: renders a model's own Jinja chat template (a file) with
// a context (the template's variables as a JSON object), as Python chat
// tooling would. Not to be confused with `tessil templates`, which lists the
// library's built-in Quorin prompt templates.
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "tessil/chat_template.hpp"
#include "tessil/text.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kHelpHead = R"(usage: tessil template [options] FILE [CONTEXT.json]

Renders the Jinja chat template an open model ships with (FILE) with
CONTEXT.json (or standard input), a JSON object of the template's variables
(messages, tools, add_generation_prompt, bos_token...), exactly as Python
Jinja2 renders it in chat tooling, and prints the prompt as it is.
)";
constexpr const char* kHelpTail = R"(
For the library's built-in Quorin templates see `tessil templates`.
)";

struct Args {
  std::string template_path;
  std::string context_path;
  LimitFlags limits;
};

int run(const Args& a) {
  if (a.template_path.empty())
    throw UsageError("no template file given (usage: tessil template FILE [CONTEXT.json])");
  const JinjaLimits limits = a.limits.read();
  const std::string source = read_input(a.template_path);
  if (!is_valid_utf8(source)) throw UsageError("the template is not valid UTF-8");
  const nlohmann::ordered_json context = parse_json(
      read_input(a.context_path.empty() ? std::nullopt : std::optional<std::string>(a.context_path)), "context");
  if (!context.is_object()) throw UsageError("the context must be a JSON object");
  auto rendered = render_chat_template(source, context, {}, limits);
  if (!rendered) return failed("template", rendered.error().message);
  std::cout << *rendered;
  return kOk;
}

}  // namespace

Command add_template_command(CLI::App& tessil) {
  auto a = std::make_shared<Args>();
  CLI::App* app = tessil.add_subcommand("template", "render a model's own Jinja chat template file");
  app->add_option("FILE", a->template_path);
  app->add_option("CONTEXT.json", a->context_path);
  add_limit_flags(*app, a->limits);
  return {app, std::string(kHelpHead) + kLimitFlagsHelp + kHelpTail, [a] { return run(*a); }};
}

}  // namespace tessil::cli
