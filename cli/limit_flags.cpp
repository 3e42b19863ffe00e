// The --max-* flags of `tessil render` and `tessil template`: the bounds of
// one Jinja render (JinjaLimits), each a plain decimal number.
#include <CLI/CLI.hpp>

#include "cli.hpp"

namespace tessil::cli {
namespace {

// Ties a flag name to the LimitFlags string that holds its raw text and to the JinjaLimits field
// that text fills.
struct Flag {
  const char* name;
  std::string LimitFlags::*text;
  std::optional<std::uint64_t> JinjaLimits::*field;
};

// The single table both add_limit_flags and read walk, so a flag added here is registered and
// parsed together.
constexpr Flag kFlags[] = {
    {"--max-memory", &LimitFlags::memory, &JinjaLimits::max_memory_bytes},
    {"--max-output", &LimitFlags::output, &JinjaLimits::max_output_bytes},
    {"--max-steps", &LimitFlags::steps, &JinjaLimits::max_steps},
    {"--max-loop-iterations", &LimitFlags::loop_iterations, &JinjaLimits::max_loop_iterations},
    {"--max-depth", &LimitFlags::depth, &JinjaLimits::max_depth},
    {"--max-range-items", &LimitFlags::range_items, &JinjaLimits::max_range_items},
    {"--max-work", &LimitFlags::work, &JinjaLimits::max_work_bytes},
};

}  // namespace

// Opens with a newline so it reads as its own section after a command's help head.
const char* const kLimitFlagsHelp = R"(
limits of the Jinja render: plain numbers; a render over one fails naming
it. Each is described under "Limits" in
  docs/engines.md

  --max-memory BYTES    strings, lists, maps and output alive at once (64 MiB)
  --max-output BYTES    the prompt, and any one string (32 MiB)
  --max-steps N         statements and expressions evaluated (100000000)
  --max-loop-iterations N
                        iterations of all loops together (1000000)
  --max-depth N         nested evaluation, macro recursion included (1000)
  --max-range-items N   items from one range() (100000)
  --max-work BYTES      bytes copied into new values or read (1 GiB)
)";

// Each flag is bound as a string, so CLI11 does no number checks; parsing waits for read().
void add_limit_flags(CLI::App& app, LimitFlags& flags) {
  for (const Flag& f : kFlags) app.add_option(f.name, flags.*(f.text));
}

// A flag given is parsed with parse_count, so errors name it, as in "--max-depth needs a number,
// got '1e3'"; a flag not given leaves that JinjaLimits field as it was default-constructed.
JinjaLimits LimitFlags::read() const {
  JinjaLimits limits;
  for (const Flag& f : kFlags)
    if (!(this->*(f.text)).empty()) limits.*(f.field) = parse_count(this->*(f.text), f.name);
  return limits;
}

}  // namespace tessil::cli
