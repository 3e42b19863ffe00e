// `tessil templates`: lists the built-in prompt templates; `tessil templates
// show ID` prints one byte for byte.
#include <iomanip>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "tessil/render.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kListHelp = R"(usage: tessil templates [show ID]

Lists the built-in prompt templates: their id, the render format that takes
them, their language and what they are. A Jinja template is chosen with
"template_id" in the request (or tessil render --template-id); the Liquid
ones are the default "template" of qrn3 and qrn4.

  tessil templates show ID   print template ID exactly as built in

To render a model's own Jinja chat template file instead, see
`tessil template FILE [CONTEXT.json]`.
)";

constexpr const char* kShowHelp = R"(usage: tessil templates show ID

Prints the built-in template ID (an id from `tessil templates`) exactly as
built in, e.g. as a starting point for tessil render --template FILE.
)";

// Alias takes precedence, then the Liquid case; a Jinja template that is neither an alias nor the
// default gets an empty note.
std::string note(const BuiltinTemplateInfo& t) {
  if (!t.alias_of.empty()) return "another spelling of " + std::string(t.alias_of);
  if (!t.jinja) return "default template (use_jinja false)";
  return t.is_default ? "default template_id" : "";
}

// std::left stays in effect on the stream, while each setw applies only to the next item, so every
// column is padded on the right to 17, 8 and 8 characters and NOTE fills the rest.
int list() {
  std::cout << std::left << std::setw(17) << "ID" << std::setw(8) << "FORMAT" << std::setw(8) << "ENGINE"
            << "NOTE\n";
  for (const auto& t : builtin_templates()) {
    std::cout << std::setw(17) << t.id << std::setw(8) << t.format << std::setw(8) << (t.jinja ? "jinja" : "liquid")
              << note(t) << "\n";
  }
  return kOk;
}

// Scans the built-in list once; a match prints its text with nothing added, and otherwise the ids
// collected along the way fill the error message.
int show(const std::string& id) {
  // Reached when `show` is given without an ID, since the positional then stays empty.
  if (id.empty()) throw UsageError("which template? (see tessil templates)");
  std::string known;
  for (const auto& t : builtin_templates()) {
    if (t.id == id) {
      std::cout << t.text;
      return kOk;
    }
    // Ids are gathered only while no match has been found, so the list is complete exactly when
    // the lookup fails.
    known += (known.empty() ? "" : ", ") + std::string(t.id);
  }
  throw UsageError("unknown template '" + id + "' (built-in: " + known + ")");
}

}  // namespace

// Returns two commands: the bare `templates`, which lists, and `templates show ID`.
std::vector<Command> add_templates_commands(CLI::App& tessil) {
  CLI::App* app = tessil.add_subcommand("templates", "list the built-in templates, or print one");
  // Zero or one subcommand: `tessil templates` alone runs the list.
  app->require_subcommand(0, 1);
  CLI::App* show_app = app->add_subcommand("show", "print one built-in template");
  // The id lives in a shared_ptr so the reference CLI11 keeps and the show action refer to the
  // same string after this function returns.
  auto id = std::make_shared<std::string>();
  show_app->add_option("ID", *id);
  return {{app, kListHelp, list}, {show_app, kShowHelp, [id] { return show(*id); }}};
}

}  // namespace tessil::cli
