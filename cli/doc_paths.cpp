// Where the help texts' documents are: the installed share/doc/tessil beside
// the program's bin/, else (a program run from the build tree) the source
// tree's docs/.
#include <filesystem>
#include <system_error>

#include "cli.hpp"

namespace tessil::cli {
namespace {

namespace fs = std::filesystem;

// Reads the running program's path from /proc/self/exe; on any error it returns an empty path,
// which skips the installed lookup.
fs::path program_dir() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : program.parent_path();
}

// Errors, such as a missing path, count as not a file instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

// Tries the installed copy beside bin/, then the source tree, and when neither exists returns a
// plain phrase naming the document instead of a path.
std::string doc_path(std::string_view name) {
  if (const fs::path dir = program_dir(); !dir.empty()) {
    // lexically_normal removes "." and ".." steps from the joined path without touching the
    // filesystem.
    const fs::path installed = (dir / TESSIL_DOC_DIR_FROM_BIN / name).lexically_normal();
    if (is_file(installed)) return installed.string();
  }
  const fs::path source = fs::path(TESSIL_SOURCE_DOC_DIR) / name;
  if (is_file(source)) return source.string();
  return "docs/" + std::string(name) + " in tessil's sources";
}

// Replaces each "docs/NAME.md" in a help text, where NAME uses only a-z, 0-9, "_" and "-", with
// doc_path(NAME.md) and copies all other text unchanged.
std::string with_doc_paths(std::string_view help) {
  std::string out;
  constexpr std::string_view kDir = "docs/";
  std::size_t from = 0;
  for (std::size_t at = help.find(kDir); at != std::string_view::npos; at = help.find(kDir, from)) {
    std::size_t end = at + kDir.size();
    while (end < help.size() && is_name_char(help[end])) ++end;
    // Not followed by ".md" (for example "docs/Serve.md", where the capital ends the name at
    // once): the text up to end is copied as it stands and the search resumes after it.
    if (help.substr(end, 3) != ".md") {
      out.append(help.substr(from, end - from));
      from = end;
      continue;
    }
    out.append(help.substr(from, at - from));
    // The length passed is the name plus 3, so doc_path gets e.g. "serve.md" from "docs/serve.md".
    out += doc_path(help.substr(at + kDir.size(), end + 3 - at - kDir.size()));
    from = end + 3;
  }
  out.append(help.substr(from));
  return out;
}

}  // namespace tessil::cli
