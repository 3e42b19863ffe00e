// The public face of the prompt-format table (tessil/formats.hpp): the
// formats by name, and the output format each template's answers are read
// with. Read off formats.cpp's entries, so it cannot drift from what the
// renderer does.
#include <array>

#include "prompt/formats/formats.hpp"
#include "tessil/formats.hpp"

namespace tessil {
namespace {

constexpr std::array kFormatOrder{prompt::Format::Qrn3, prompt::Format::Qrn4, prompt::Format::Qrn5};

const prompt::FormatEntry* find_entry(std::string_view name) noexcept {
  for (const prompt::Format format : kFormatOrder) {
    const prompt::FormatEntry& entry = prompt::format_entry(format);
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const PromptFormatInfo> prompt_formats() noexcept {
  // Made once: the table never changes.
  static const std::array<PromptFormatInfo, kFormatOrder.size()> kInfos = [] {
    std::array<PromptFormatInfo, kFormatOrder.size()> out{};
    for (std::size_t i = 0; i < kFormatOrder.size(); ++i) {
      const prompt::FormatEntry& e = prompt::format_entry(kFormatOrder[i]);
      out[i] = {.name = e.name, .liquid = e.liquid, .default_template = e.default_jinja_id,
                .output_format = e.output_format};
    }
    return out;
  }();
  return kInfos;
}

const PromptFormatInfo* find_prompt_format(std::string_view name) noexcept {
  for (const PromptFormatInfo& info : prompt_formats())
    if (info.name == name) return &info;
  return nullptr;
}

std::string_view answer_format_id(std::string_view format, std::string_view template_id) noexcept {
  const prompt::FormatEntry* entry = find_entry(format);
  if (entry == nullptr) return {};
  for (const prompt::BuiltinTemplate& t : entry->jinja_templates)
    if (t.id == template_id && !t.output_format.empty()) return t.output_format;
  return entry->output_format;
}

}  // namespace tessil
