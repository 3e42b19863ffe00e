// Shared pieces of the `tessil` command: how a subcommand plugs into the
// option parser, input reading, and the JSON form of results.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessil/error.hpp"
#include "tessil/filter.hpp"
#include "tessil/jinja_limits.hpp"

namespace CLI {
class App;
class Option;
}

namespace tessil::cli {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailure = 1;   // the operation itself failed
inline constexpr int kBadInput = 2;  // bad arguments or unreadable input

// Thrown for bad command lines and unreadable input; main() prints the
// message on one line and exits with kBadInput.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Prints a failed operation's message as "tessil COMMAND: message" ("tessil:
// message" without a command) on standard error; returns kFailure.
int failed(std::string_view command, std::string_view message);

// A file, or standard input when `path` is empty or "-", read piece by piece
// as its bytes arrive, so that a command at the end of a pipe can answer
// before its input ends. A directory or an unreadable file is a UsageError.
class InputSource {
 public:
  explicit InputSource(const std::optional<std::string>& path);
  ~InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // The next bytes, as soon as some are available; empty at the end.
  std::string read_some();

 private:
  int fd_ = 0;
  std::string name_ = "standard input";
};

// Reads a whole file, or standard input when `path` is empty or "-".
std::string read_input(const std::optional<std::string>& path);

// Parses JSON text, reporting errors as UsageError naming `what`.
nlohmann::ordered_json parse_json(std::string_view text, std::string_view what);

// Throws the UsageError for a render request (JSON text from `path`, empty
// or "-" for standard input) that the library could not read: invalid JSON,
// not an object, or a bad key.
[[noreturn]] void fail_request_read(const TessilError& error, std::string_view text, const std::string& path,
                                    std::string_view format);

// Parses an unsigned decimal number given for `option`.
std::uint64_t parse_count(std::string_view text, std::string_view option);

// JSON object of a result; keys only for what the result holds.
nlohmann::ordered_json result_to_json(const FilterAggregatedResult& result);

// JSON text on one line; invalid UTF-8 (never produced by the library) is
// replaced rather than failing.
std::string dump_line(const nlohmann::ordered_json& value);

// Sets the filter's citation document lookup from a render request (JSON
// text with "messages" and "documents"), as the renderer numbers tool calls.
void apply_history(FilterOptions& options, std::string_view request_json);

// The --max-* flags (limit_flags.cpp), bound on a command with
// add_limit_flags and read after parsing; kLimitFlagsHelp describes them
// for the command's help. An empty text keeps that limit's default.
struct LimitFlags {
  std::string memory, output, steps, loop_iterations, depth, range_items, work;
  // Throws UsageError for a value that is not a number.
  JinjaLimits read() const;
};
void add_limit_flags(CLI::App& app, LimitFlags& flags);

// Makes `form` (the option that selects a command's other form) exclude every
// option of `app` added so far but the help, the operands and `kept`.
void exclude_all_but(CLI::App& app, CLI::Option* form, const std::vector<CLI::Option*>& kept);
extern const char* const kLimitFlagsHelp;

// The help texts name documents as docs/NAME.md; with_doc_paths puts in the
// path where each is on this machine (doc_paths.cpp): installed under
// share/doc/tessil, else in the source tree.
std::string doc_path(std::string_view name);
std::string with_doc_paths(std::string_view help);

// One subcommand of `tessil`. Its options are bound on `app` (a subcommand
// of the main parser); `run` is called after a successful parse; `help` is
// printed for -h/--help. Each command lives in its own cmd_*.cpp and adds
// itself through one add_*_command function, listed in main.cpp.
// A command's help text; `form`, when set and it returns text, gives the help
// of the form of the command the options chose (render --chat-completions
// ...), printed instead.
struct CommandHelp {
  CommandHelp(std::string text) : text(std::move(text)) {}
  CommandHelp(const char* text) : text(text) {}
  CommandHelp(std::string text, std::function<const char*()> form) : text(std::move(text)), form(std::move(form)) {}

  std::string text;
  std::function<const char*()> form;

  const char* shown() const {
    const char* chosen = form ? form() : nullptr;
    return chosen != nullptr ? chosen : text.c_str();
  }
};

struct Command {
  CLI::App* app = nullptr;
  CommandHelp help;
  std::function<int()> run;
};

Command add_render_command(CLI::App& tessil);
Command add_filter_command(CLI::App& tessil);
Command add_vision_command(CLI::App& tessil);
// `template FILE [CONTEXT.json]`: a model's own chat template (cmd_template.cpp).
Command add_template_command(CLI::App& tessil);
Command add_demo_command(CLI::App& tessil);
Command add_serve_command(CLI::App& tessil);  // cmd_serve.cpp
// `templates` and its subcommand `templates show`.
std::vector<Command> add_templates_commands(CLI::App& tessil);

// The --chat-completions forms of render and filter (cmd_chat_completions.cpp):
// their options are bound by those commands, which run these when
// --chat-completions is given.
struct ChatRenderArgs {
  std::string format;
  std::optional<std::string> path;
  bool newline = false;
};
struct ChatFilterArgs {
  std::string format;
  std::string request;
  std::optional<std::string> path;
  bool tokens = false, whole = false, length = false;
  std::optional<std::string> chunk;  // bytes per write; default 8
  std::optional<std::string> usage;  // "PROMPT,COMPLETION"
};
int run_render_chat_completions(const ChatRenderArgs& args);
int run_filter_chat_completions(const ChatFilterArgs& args);
extern const char* const kChatRenderHelp;
extern const char* const kChatFilterHelp;

// The prompt format names of the format table, for messages: "qrn3, qrn4 or
// qrn5".
std::string format_names();

}  // namespace tessil::cli
