// `tessil vision`: splits a vision model's output into segments and prints
// them as JSON (the same shape as the Python functions return).
#include <iostream>

#include "cli.hpp"
#include "tessil/text.hpp"
#include "tessil/vision.hpp"

namespace tessil::cli {

int run_vision(const std::vector<std::string>& args) {
  bool truncated = false;
  std::optional<std::string> path;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << "usage: tessil vision [--truncated] [FILE]\n\n"
                   "Parses a complete vision output (a file, or standard input) and prints its\n"
                   "segments as JSON. --truncated accepts an output cut off inside a block.\n";
      return kOk;
    }
    if (a == "--truncated") truncated = true;
    else if (a.size() > 1 && a[0] == '-') throw UsageError("unknown option '" + a + "'");
    else if (path) throw UsageError("more than one input file given");
    else path = a;
  }
  const std::string input = read_input(path);
  if (!is_valid_utf8(input)) throw UsageError("input is not valid UTF-8");
  auto parsed = truncated ? parse_truncated_vision_generation(input) : parse_vision_generation(input);
  if (!parsed) {
    std::cerr << "tessil vision: " << parsed.error().message() << "\n";
    return kFailure;
  }
  std::cout << vision_generation_to_json(*parsed).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
            << "\n";
  return kOk;
}

}  // namespace tessil::cli
