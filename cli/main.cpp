// The `tessil` command: render prompts, replay model outputs through a
// filter, parse vision outputs, list the built-in templates, render a model's
// own chat template, and show the
// whole flow on sample data.
//
// Options are parsed by CLI11 (`--opt value`, `--opt=value`, `--` before
// operands that start with a dash); each command's help text is written by
// hand in its own file.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli.hpp"

namespace {

constexpr const char* kUsage = R"(usage: tessil <command> [options]

commands:
  render qrn3|qrn4|qrn5 [REQUEST.json]   print the prompt a request renders to
  templates [show ID]                    list the built-in Quorin templates, or print one
  filter --preset NAME [options] [FILE]  stream a model output through a filter
  render --chat-completions FORMAT [REQUEST.json]
                                         the prompt of a chat-completions request
  filter --chat-completions FORMAT --request REQUEST.json [OUTPUT]
                                         a model output as chat.completion.chunk lines
  vision [--truncated] [FILE]            split a vision output into segments
  template FILE [CONTEXT.json]           render a model's own Jinja chat template file
  demo                                   render a request and stream a sample answer
  serve --backend URL [options]          chat-completions endpoint in front of a completion server

Run `tessil <command> --help` for the options of a command. The render
request, key by key, with an example per format:
  docs/requests.md
)";

// The subcommand the parse got to last (the main app when none).
CLI::App* deepest(CLI::App& app) {
  CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return at;
}

// "tessil filter", "tessil templates show": how messages name the command.
std::string command_label(CLI::App* at) {
  std::string label;
  for (; at != nullptr; at = at->get_parent()) label = at->get_name() + (label.empty() ? "" : " " + label);
  return label.empty() ? "tessil" : label;
}

// CLI11 reports leftovers as one list; name each the way a user reads it.
std::string extras_message(CLI::App* at) {
  std::string message;
  for (const std::string& arg : at->remaining()) {
    if (!message.empty()) message += "; ";
    message += (arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg + "'";
  }
  return message.empty() ? "unexpected arguments" : message;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessil::cli;
  CLI::App app("tessil", "tessil");
  app.set_help_flag("-h,--help");
  bool version = false;
  app.add_flag("--version", version);
  app.require_subcommand(0, 1);

  std::vector<Command> commands = {add_render_command(app), add_filter_command(app), add_vision_command(app),
                                   add_template_command(app), add_demo_command(app), add_serve_command(app)};
  for (auto& c : add_templates_commands(app)) commands.push_back(std::move(c));

  if (argc < 2) {
    std::cerr << with_doc_paths(kUsage);
    return kBadInput;
  }
  const std::string first = argv[1];
  if (first == "help") {
    std::cout << with_doc_paths(kUsage);
    return kOk;
  }
  bool known = first[0] == '-';
  for (const auto* sub : app.get_subcommands({})) known = known || sub->get_name() == first;
  if (!known) {
    std::cerr << "tessil: unknown command '" << first << "' (see tessil --help)\n";
    return kBadInput;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CLI::App* at = deepest(app);
    for (const auto& c : commands)
      if (c.app == at) {
        std::cout << with_doc_paths(c.help.shown());
        return kOk;
      }
    std::cout << with_doc_paths(kUsage);
    return kOk;
  } catch (const CLI::ExtrasError&) {
    CLI::App* at = deepest(app);
    std::cerr << command_label(at) << ": " << extras_message(at) << "\n";
    return kBadInput;
  } catch (const CLI::ParseError& e) {
    std::cerr << command_label(deepest(app)) << ": " << e.what() << "\n";
    return kBadInput;
  }
  if (version) {
    std::cout << "tessil " << TESSIL_VERSION << "\n";
    return kOk;
  }

  CLI::App* at = deepest(app);
  const std::string label = command_label(at);
  try {
    for (const auto& c : commands)
      if (c.app == at) return c.run();
    std::cerr << kUsage;
    return kBadInput;
  } catch (const UsageError& e) {
    std::cerr << label << ": " << e.what() << "\n";
    return kBadInput;
  } catch (const std::exception& e) {
    std::cerr << label << ": internal error: " << e.what() << "\n";
    return kFailure;
  }
}
