// The prompt formats (qrn3, qrn4, qrn5) as the table describes them, and the
// output format that reads a model's answer to each prompt.
//
// One table holds each prompt format's engines, built-in templates and
// context variables (src/prompt/formats/formats.cpp); each template names the
// entry of the output-format table (tessil/output_formats.hpp) whose filter
// reads what that template teaches the model. Hosts, the chat-completions
// layer and the command look formats up here rather than deciding what a
// name means themselves.
#pragma once

#include <span>
#include <string_view>

#include "tessil/output_formats.hpp"

namespace tessil {

struct PromptFormatInfo {
  std::string_view name;  // "qrn3", "qrn4", "qrn5"
  // Whether the Liquid engine renders it (otherwise only Jinja does).
  bool liquid;
  // The built-in Jinja template used when none is chosen.
  std::string_view default_template;
  // The output format of answers to its Liquid template, its default and a
  // caller's own template.
  std::string_view output_format;
};

// The prompt formats, in the order qrn3, qrn4, qrn5.
std::span<const PromptFormatInfo> prompt_formats() noexcept;
// The format named exactly `name`, or nullptr.
const PromptFormatInfo* find_prompt_format(std::string_view name) noexcept;

// The id of the output format that reads the answer to a prompt of `format`
// rendered with the built-in template `template_id`; for an id that is not
// one of the format's built-in templates (a caller's own template, or none),
// the format's own. Empty when `format` is not a prompt format.
std::string_view answer_format_id(std::string_view format, std::string_view template_id = {}) noexcept;

// The same entry of the output-format table (nullptr for an unknown format).
inline const OutputFormat* answer_format(std::string_view format, std::string_view template_id = {}) noexcept {
  return find_output_format(answer_format_id(format, template_id));
}

}  // namespace tessil
