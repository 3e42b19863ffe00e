// `tessil render`: prints the prompt a render request produces, optionally
// with a template of the caller's own; with --chat-completions, the prompt of
// a chat-completions request (cmd_chat_completions.cpp).
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "tessil/formats.hpp"
#include "tessil/render.hpp"
#include "tessil/text.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kHelp = R"(usage: tessil render qrn3|qrn4|qrn5 [options] [REQUEST.json]

Reads a render request as JSON (a file, or standard input; the same keys as
the Python `config` dict) and prints the prompt exactly as rendered. A
request in the chat-completions shape takes `tessil render --chat-completions
FORMAT` instead (see `tessil render --chat-completions qrn5 --help`). The
request, key by key, with an example per format:
  docs/requests.md

options:
  --template FILE       render with the template in FILE instead of the
                        built-in one: Liquid (qrn3, qrn4) or Jinja (all three
                        formats), told apart by --engine or the file name
                        (.liquid; .jinja, .jinja2, .j2)
  --engine liquid|jinja the language of the --template file
  --template-id ID      render with the built-in Jinja template ID:
)";

// The second half of the help, after the template ids (the limit flags go
// between its two parts).
constexpr const char* kHelpEnd = R"(  --newline             add a line feed after the prompt
)";
constexpr const char* kHelpTail = R"(
Options given here replace the template keys of the request. Exit status: 2
for input that cannot be read, 1 when rendering fails.
)";

// The help lists the built-in Jinja ids per format, from the library itself.
std::string help_text() {
  std::string text = kHelp;
  for (const PromptFormatInfo& format : prompt_formats()) {
    std::string ids;
    for (const auto& t : builtin_templates())
      if (t.jinja && t.format == format.name) ids += (ids.empty() ? "" : ", ") + std::string(t.id);
    text += "                          " + std::string(format.name) + ": " + ids + "\n";
  }
  return text + kHelpEnd + kLimitFlagsHelp + kHelpTail;
}

struct Args {
  std::string format;  // the first operand: the request file under --chat-completions
  std::string path;
  std::string template_path;
  std::string engine;
  std::string template_id;
  bool newline = false;
  LimitFlags limits;
  std::string chat_format;
};

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  for (const auto suffix : suffixes)
    if (name.ends_with(suffix)) return true;
  return false;
}

// Whether the --template file is Jinja: --engine, else its name. A format
// without Liquid (qrn5) has only the Jinja path.
bool template_is_jinja(const Args& a) {
  const bool liquid = find_prompt_format(a.format)->liquid;
  if (a.engine == "jinja") return true;
  if (a.engine == "liquid") {
    if (!liquid) throw UsageError(a.format + " renders Jinja templates only, not Liquid");
    return false;
  }
  if (!a.engine.empty()) throw UsageError("unknown engine '" + a.engine + "' (liquid or jinja)");
  if (ends_with_any(a.template_path, {".jinja", ".jinja2", ".j2"}) || !liquid) return true;
  if (a.template_path.ends_with(".liquid")) return false;
  throw UsageError("is " + a.template_path +
                   " Liquid or Jinja? name it .liquid or .jinja, or pass --engine liquid|jinja");
}

// Applies the command's template options over those of the request. A chosen
// template replaces every template key, so none of them can silently win.
template <class Options>
void apply_template_options(Options& options, const Args& a) {
  if (!a.template_path.empty() && !a.template_id.empty())
    throw UsageError("--template and --template-id exclude each other");
  if (!a.template_id.empty()) {
    // Checked here so that the message can list the ids this format takes.
    std::string known;
    bool found = false;
    for (const auto& t : builtin_templates()) {
      if (!t.jinja || t.format != a.format) continue;
      found = found || t.id == a.template_id;
      known += (known.empty() ? "" : ", ") + std::string(t.id);
    }
    if (!found)
      throw UsageError("unknown template id '" + a.template_id + "' for " + a.format + " (built-in: " + known + ")");
    options.template_id = a.template_id;
    options.template_jinja.clear();
    options.use_jinja = true;
  }
  if (a.template_path.empty()) return;
  std::string text = read_input(a.template_path);
  const bool jinja = template_is_jinja(a);
  if (!is_valid_utf8(text)) throw UsageError("template " + a.template_path + " is not valid UTF-8");
  if (text.empty()) throw UsageError("template " + a.template_path + " is empty");
  options.template_id.reset();
  options.use_jinja = jinja;
  if (jinja) {
    options.template_jinja = std::move(text);
  } else {
    options.template_ = std::move(text);
    options.template_jinja.clear();
  }
}

int run(const Args& a) {
  if (a.format.empty()) throw UsageError("which format? " + format_names() + " (see tessil render --help)");
  if (find_prompt_format(a.format) == nullptr)
    throw UsageError("unknown format '" + a.format + "' (" + format_names() + ")");
  const std::string text = read_input(a.path.empty() ? std::nullopt : std::optional(a.path));
  if (!is_valid_utf8(text)) throw UsageError("request is not valid UTF-8");

  const JinjaLimits limits = a.limits.read();
  Result<std::string, TessilError> prompt = std::string();
  if (a.format == "qrn3") {
    auto options = read_render_qrn3_options_json(text);
    if (!options) fail_request_read(options.error(), text, a.path, a.format);
    apply_template_options(*options, a);
    options->jinja_limits = limits;
    prompt = render_qrn3(*options);
  } else {
    auto options = read_render_qrn4_options_json(text);
    if (!options) fail_request_read(options.error(), text, a.path, a.format);
    apply_template_options(*options, a);
    options->jinja_limits = limits;
    prompt = a.format == "qrn4" ? render_qrn4(*options) : render_qrn5(*options);
  }
  if (!prompt) return failed("render", prompt.error().display());
  std::cout << *prompt;
  if (a.newline) std::cout << "\n";
  return kOk;
}

}  // namespace

Command add_render_command(CLI::App& tessil) {
  auto args = std::make_shared<Args>();
  CLI::App* app = tessil.add_subcommand("render", "print the prompt a request renders to");
  app->add_option("FORMAT", args->format);
  app->add_option("REQUEST", args->path);
  app->add_option("--template", args->template_path);
  app->add_option("--engine", args->engine);
  app->add_option("--template-id", args->template_id);
  CLI::Option* newline = app->add_flag("--newline", args->newline);
  add_limit_flags(*app, args->limits);
  // The chat-completions form reads a request of its own shape; the
  // template and limit options of a render request have no place there.
  CLI::Option* chat = app->add_option("--chat-completions", args->chat_format);
  exclude_all_but(*app, chat, {newline});
  const auto run_form = [args, chat] {
    if (chat->count() == 0) return run(*args);
    // The one operand is the request; it lands in the first slot.
    if (!args->path.empty()) throw UsageError("more than one request file given");
    return run_render_chat_completions(
        {args->chat_format, args->format.empty() ? std::nullopt : std::optional(args->format), args->newline});
  };
  return {app, {help_text(), [chat]() -> const char* { return chat->count() ? kChatRenderHelp : nullptr; }}, run_form};
}

}  // namespace tessil::cli
