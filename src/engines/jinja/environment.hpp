// The settings in which the engine's two environments differ.
//
// One engine serves two kinds of template: the library's own Quorin prompt
// templates, whose environment is fixed (none prints "none", booleans print
// "true" / "false", `tojson` takes no argument), and the chat templates that
// open models ship with, which are written against Python Jinja2 as chat
// tooling sets it up (ImmutableSandboxedEnvironment with trim_blocks,
// lstrip_blocks and loop controls, a json.dumps-based `tojson`, the globals
// raise_exception and strftime_now, and the {% generation %} block tag).
// The settings are fixed when a template is parsed and kept with it.
#pragma once

#include <cstdint>
#include <optional>

namespace tessil::jinja {

struct Environment {
  // None, True and False print as Python prints them; otherwise as
  // "none", "true" and "false".
  bool python_printing = false;
  // `tojson` accepts json.dumps's ensure_ascii, indent, separators and
  // sort_keys (ensure_ascii off by default); otherwise it takes no argument.
  bool tojson_arguments = false;
  // {% generation %}...{% endgeneration %} renders its body (it only marks
  // the assistant's text for training masks); otherwise an unknown tag.
  bool generation_tag = false;
  // The global strftime_now(format): the local time formatted as Python's
  // datetime.now().strftime(format) formats it.
  bool strftime_now = false;
  // When set, strftime_now reads this instant (seconds since the epoch)
  // instead of the clock, so that output can be reproduced.
  std::optional<std::int64_t> pinned_time;

  bool operator==(const Environment&) const = default;

  // The library's own prompt templates.
  static Environment quorin() { return {}; }
  // The chat templates of open models.
  static Environment compatible() {
    Environment env;
    env.python_printing = true;
    env.tojson_arguments = true;
    env.generation_tag = true;
    env.strftime_now = true;
    return env;
  }
};

}  // namespace tessil::jinja
