// How `tessil render` reports a request it cannot read, in the terms of its
// input: text that is not JSON, JSON that is not an object, or an object
// with a key that cannot be read. The library's own text follows the label.
#include "cli.hpp"

namespace tessil::cli {
namespace {

// What valid JSON text holds at its top level, told by its first character.
std::string_view json_kind(std::string_view text) {
  const std::size_t at = text.find_first_not_of(" \t\r\n");
  switch (at == std::string_view::npos ? '\0' : text[at]) {
    case '{': return "an object";
    case '[': return "an array";
    case '"': return "a string";
    case 't':
    case 'f': return "a boolean";
    case 'n': return "null";
    default: return "a number";
  }
}

}  // namespace

void fail_request_read(const TessilError& error, std::string_view text, const std::string& path,
                       std::string_view format) {
  const std::string source = path.empty() || path == "-" ? "standard input" : path;
  // The library's error kind is the same for all three; the text itself
  // tells them apart (checked only once reading has failed).
  if (!nlohmann::json::accept(text)) throw UsageError("invalid JSON in " + source + ": " + error.message);
  const std::string_view kind = json_kind(text);
  if (kind != "an object")
    throw UsageError("a " + std::string(format) + " render request is a JSON object (its keys: " +
                     doc_path("requests.md") + "), but " + source + " holds " + std::string(kind));
  throw UsageError("invalid " + std::string(format) + " request in " + source + ": " + error.message);
}

}  // namespace tessil::cli
