// `tessil vision`: splits a vision model's output into segments and prints
// them as JSON (the same shape as the Python functions return).
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "tessil/text.hpp"
#include "tessil/vision.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kHelp = R"(usage: tessil vision [--truncated] [FILE]

Parses a complete vision output (a file, or standard input) and prints its
segments as JSON. --truncated accepts an output cut off inside a block.
)";

struct Args {
  bool truncated = false;
  std::string path;
};

// Reads the whole input, refuses invalid UTF-8, parses it either strictly or allowing a cut-off
// block, and prints the segments as indented JSON followed by a newline.
int run(const Args& a) {
  const std::string input = read_input(a.path.empty() ? std::nullopt : std::optional(a.path));
  if (!is_valid_utf8(input)) throw UsageError("input is not valid UTF-8");
  auto parsed = a.truncated ? parse_truncated_vision_generation(input) : parse_vision_generation(input);
  // A parse failure is reported on standard error with a failure status, and no JSON is printed.
  if (!parsed) return failed("vision", parsed.error().message());
  // Indent 2, non-ASCII kept as is (ensure_ascii false), and any invalid UTF-8 in a string is
  // replaced instead of making dump throw.
  std::cout << vision_generation_to_json(*parsed).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
            << "\n";
  return kOk;
}

}  // namespace

// Args is shared with the action so the bound flag and path stay valid after this call.
Command add_vision_command(CLI::App& tessil) {
  auto a = std::make_shared<Args>();
  CLI::App* app = tessil.add_subcommand("vision", "split a vision output into segments");
  app->add_flag("--truncated", a->truncated);
  app->add_option("FILE", a->path);
  return {app, kHelp, [a] { return run(*a); }};
}

}  // namespace tessil::cli
