// The `tessil` command: render prompts, replay model outputs through a
// filter, parse vision outputs, and show the whole flow on sample data.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"

namespace {

constexpr const char* kUsage = R"(usage: tessil <command> [options]

commands:
  render qrn3|qrn4|qrn5 [REQUEST.json]   print the prompt a request renders to
  filter --preset NAME [options] [FILE]  stream a model output through a filter
  vision [--truncated] [FILE]            split a vision output into segments
  template FILE [CONTEXT.json]           render a model's Jinja chat template
  demo                                   render a request and stream a sample answer

Run `tessil <command> --help` for the options of a command.
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace tessil::cli;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsage;
    return kBadInput;
  }
  const std::string command = args.front();
  args.erase(args.begin());
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kUsage;
      return kOk;
    }
    if (command == "--version") {
      std::cout << "tessil " << TESSIL_VERSION << "\n";
      return kOk;
    }
    if (command == "render") return run_render(args);
    if (command == "filter") return run_filter(args);
    if (command == "vision") return run_vision(args);
    if (command == "template") return run_template(args);
    if (command == "demo") return run_demo(args);
    std::cerr << "tessil: unknown command '" << command << "' (see tessil --help)\n";
    return kBadInput;
  } catch (const UsageError& e) {
    std::cerr << "tessil " << command << ": " << e.what() << "\n";
    return kBadInput;
  } catch (const std::exception& e) {
    std::cerr << "tessil " << command << ": internal error: " << e.what() << "\n";
    return kFailure;
  }
}
