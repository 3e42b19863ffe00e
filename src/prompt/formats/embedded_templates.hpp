// The built-in template files (src/prompt/formats/templates/*.liquid, *.jinja),
// embedded into the library at build time byte for byte.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tessil::prompt {

struct EmbeddedFile {
  std::string_view name;  // file name, e.g. "qrn4.liquid"
  std::string_view text;
};

const std::vector<EmbeddedFile>& embedded_files();

// The embedded file with that name, if any.
inline std::optional<std::string_view> embedded_file(std::string_view name) {
  for (const auto& f : embedded_files())
    if (f.name == name) return f.text;
  return std::nullopt;
}

}  // namespace tessil::prompt
