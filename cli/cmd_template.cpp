// `tessil template`: renders a model's own Jinja chat template (a file) with
// a context (the template's variables as a JSON object: a file, standard
// input or --context), as Python chat tooling would. Not to be confused with
// `tessil templates`, which lists the library's built-in Quorin prompt
// templates.
#include <ctime>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "tessil/chat_template.hpp"
#include "tessil/text.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kHelpHead = R"(usage: tessil template [options] FILE [CONTEXT.json]

Renders the Jinja chat template an open model ships with (FILE) with a
context, a JSON object of the template's variables (messages, tools,
add_generation_prompt, bos_token...), exactly as Python Jinja2 renders it in
chat tooling, and prints the prompt as it is. The context is CONTEXT.json,
the text of --context, or standard input (also CONTEXT.json given as -);
FILE may be - when the context is not read from standard input.

options:
  --context JSON        the context itself, e.g. --context '{"messages":
                        [{"role": "user", "content": "Hi"}]}'
  --now WHEN            the instant strftime_now() formats, instead of the
                        clock, so that a template printing the date renders
                        the same every time: seconds since the epoch, or a
                        local date and time as 2024-07-26, 2024-07-26T09:30
                        or 2024-07-26T09:30:00 (a space may replace the T)
)";
constexpr const char* kHelpTail = R"(
For the library's built-in Quorin templates see `tessil templates`.
)";

struct Args {
  std::string template_path;
  std::string context_path;
  std::optional<std::string> context_text;
  std::string now;
  LimitFlags limits;
};

bool from_stdin(const std::string& path) { return path.empty() || path == "-"; }

// --now: seconds since the epoch, or a local date and time (read as
// strftime_now prints, in the local time zone).
std::int64_t parse_now(const std::string& text) {
  // One message serves every rejected form: empty text, a bare "-", or a date none of the formats
  // takes.
  const std::string bad = "--now takes seconds since the epoch or a date as 2024-07-26[T09:30[:00]], got '" + text + "'";
  if (text.empty()) throw UsageError(bad);
  // A leading minus allows instants before the epoch: "-86400" gives -86400.
  const bool negative = text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
    // At most 18 digits, so every value fits in int64 before the sign is applied (the largest is
    // just under 10^18).
    if (digits.size() > 18) throw UsageError("--now is out of range: " + text);
    const std::int64_t value = static_cast<std::int64_t>(parse_count(digits, "--now"));
    return negative ? -value : value;
  }
  // Formats are tried in turn and one matches only when strptime consumes the whole text: for
  // "2024-07-26T09:30" the first format stops at the "T", so the loop moves on to
  // "%Y-%m-%dT%H:%M".
  for (const char* format : {"%Y-%m-%d", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S"}) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), format, &tm);
    // A null result or leftover characters mean this format does not fit; the next one is tried.
    if (end == nullptr || *end != '\0') continue;
    tm.tm_isdst = -1;  // whatever the zone's rule is on that day
    const std::time_t t = std::mktime(&tm);
    // mktime signals failure with -1; that ends the search and the text is refused.
    if (t == static_cast<std::time_t>(-1)) break;
    return static_cast<std::int64_t>(t);
  }
  throw UsageError(bad);
}

// Checks the argument combinations, reads the limits, pinned time, template and context in that
// order, then renders and prints the prompt with no newline added.
int run(const Args& a) {
  if (a.template_path.empty())
    throw UsageError("no template file given (usage: tessil template FILE [CONTEXT.json])");
  // --context and a CONTEXT.json argument are mutually exclusive, even when the argument is "-".
  if (a.context_text && !a.context_path.empty())
    throw UsageError("the context is given twice: --context or CONTEXT.json, not both");
  // The context comes from standard input only when there is no --context and CONTEXT.json is
  // absent or "-".
  const bool context_on_stdin = !a.context_text && from_stdin(a.context_path);
  // Only one of the two inputs may come from standard input, since each read consumes it to end of
  // file.
  if (a.template_path == "-" && context_on_stdin)
    throw UsageError("standard input holds the template or the context, not both (give the other as a file or --context)");

  // Limit flags are parsed before any input is read, so a malformed number fails without waiting
  // on standard input.
  const JinjaLimits limits = a.limits.read();
  ChatTemplateOptions options;
  if (!a.now.empty()) options.pinned_time = parse_now(a.now);
  const std::string source = read_input(a.template_path);
  // The template must be valid UTF-8; the context is checked only as JSON.
  if (!is_valid_utf8(source)) throw UsageError("the template is not valid UTF-8");

  // context_name only labels parse errors, such as "the context in ctx.json is not valid JSON:
  // ...".
  std::string context_name = "the --context text";
  if (!a.context_text)
    context_name = context_on_stdin ? "the context on standard input" : "the context in " + a.context_path;
  const nlohmann::ordered_json context = parse_json(
      a.context_text ? *a.context_text
                     : read_input(context_on_stdin ? std::nullopt : std::optional<std::string>(a.context_path)),
      context_name);
  // Any other JSON value (array, string, number, null) is refused, since the template's variables
  // are taken from the object's keys.
  if (!context.is_object()) throw UsageError("the context must be a JSON object");
  auto rendered = render_chat_template(source, context, options, limits);
  // A render error goes to standard error with a failure status; nothing is printed to standard
  // output.
  if (!rendered) return failed("template", rendered.error().message);
  std::cout << *rendered;
  return kOk;
}

}  // namespace

// Registers `template` with CLI11; Args is held in a shared_ptr so the bound fields outlive this
// call, and the help joins the head, the shared limit-flags text and the tail.
Command add_template_command(CLI::App& tessil) {
  auto a = std::make_shared<Args>();
  CLI::App* app = tessil.add_subcommand("template", "render a model's own Jinja chat template file");
  app->add_option("FILE", a->template_path);
  app->add_option("CONTEXT.json", a->context_path);
  app->add_option("--context", a->context_text);
  app->add_option("--now", a->now);
  add_limit_flags(*app, a->limits);
  return {app, std::string(kHelpHead) + kLimitFlagsHelp + kHelpTail, [a] { return run(*a); }};
}

}  // namespace tessil::cli
