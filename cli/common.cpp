// Shared pieces of the `tessil` command: input sources, JSON helpers, the
// JSON form of filter results, failure reports and the options of a second form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "tessil/formats.hpp"

namespace tessil::cli {

// Makes `form` exclude every option of app except itself, the help option, positionals and those
// in kept, so using the second form together with any other option is a parse error.
void exclude_all_but(CLI::App& app, CLI::Option* form, const std::vector<CLI::Option*>& kept) {
  for (CLI::Option* o : app.get_options()) {
    const bool shared = o == form || o == app.get_help_ptr() || o->get_positional() ||
                        std::find(kept.begin(), kept.end(), o) != kept.end();
    if (!shared) form->excludes(o);
  }
}

// Prints "tessil COMMAND: MESSAGE", or "tessil: MESSAGE" when command is empty, and returns
// kFailure so callers can return its result directly.
int failed(std::string_view command, std::string_view message) {
  std::cerr << "tessil" << (command.empty() ? "" : " ") << command << ": " << message << "\n";
  return kFailure;
}

// A missing path or "-" means standard input, and the constructor returns at once without opening
// anything.
InputSource::InputSource(const std::optional<std::string>& path) {
  if (!path || *path == "-") return;  // standard input
  name_ = *path;
  // O_CLOEXEC keeps the descriptor from passing to any program started later.
  fd_ = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw UsageError("cannot read " + name_ + ": " + std::strerror(errno));
  // open(2) accepts a directory; reading it would fail later with a less
  // helpful EISDIR, so say what it is now.
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw UsageError("cannot read " + name_ + ": it is a directory");
  }
}

InputSource::~InputSource() {
  if (fd_ > 0) ::close(fd_);
}

// Returns up to 64 KiB per call and an empty string at end of file; an interrupted read is
// retried, and any other error throws.
std::string InputSource::read_some() {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n >= 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    throw UsageError("cannot read " + name_ + ": " + std::strerror(errno));
  }
}

// Concatenates pieces until read_some returns empty, so the whole input is held in memory; the
// source closes its file when it goes out of scope.
std::string read_input(const std::optional<std::string>& path) {
  InputSource source(path);
  std::string text;
  for (std::string piece = source.read_some(); !piece.empty(); piece = source.read_some()) text += piece;
  return text;
}

// what names the input in the error, e.g. "the context on standard input is not valid JSON: ...".
nlohmann::ordered_json parse_json(std::string_view text, std::string_view what) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The reader's text starts with its own tag ("[json.exception.parse_error.101] "),
    // which tells a user nothing.
    std::string_view reason = e.what();
    // Everything up to and including the first "] " is cut; a message without that tag is kept
    // whole.
    if (reason.starts_with("[json.exception.")) {
      const std::size_t end = reason.find("] ");
      if (end != std::string_view::npos) reason.remove_prefix(end + 2);
    }
    throw UsageError(std::string(what) + " is not valid JSON: " + std::string(reason));
  }
}

// Accepts plain decimal digits only: no sign, no spaces, no "0x", no empty text.
std::uint64_t parse_count(std::string_view text, std::string_view option) {
  std::uint64_t value = 0;
  if (text.empty()) throw UsageError(std::string(option) + " needs a number");
  for (const char c : text) {
    if (c < '0' || c > '9') throw UsageError(std::string(option) + " needs a number, got '" + std::string(text) + "'");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Ensures value*10+digit fits: "18446744073709551615" is accepted, but for
    // "18446744073709551616" the last step has value 1844674407370955161 > (UINT64_MAX-6)/10 =
    // 1844674407370955160, so it is refused.
    if (value > (UINT64_MAX - digit) / 10) throw UsageError(std::string(option) + " is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Each key appears only when its value is present or non-empty, so an empty result is {};
// ordered_json keeps the keys in the order written here.
nlohmann::ordered_json result_to_json(const FilterAggregatedResult& result) {
  using json = nlohmann::ordered_json;
  json out = json::object();
  if (result.content) out["content"] = *result.content;
  if (result.reasoning) out["reasoning"] = *result.reasoning;
  if (!result.tool_calls.empty()) {
    json calls = json::array();
    for (const auto& call : result.tool_calls) {
      json c = {{"index", call.index}, {"id", call.id}, {"name", call.name}, {"arguments", call.arguments}};
      // processed_params is left out of a call when it has no entries.
      if (!call.processed_params.empty()) {
        json params = json::array();
        for (const auto& p : call.processed_params) params.push_back({{"name", p.name}, {"value_delta", p.value_delta}});
        c["processed_params"] = std::move(params);
      }
      calls.push_back(std::move(c));
    }
    out["tool_calls"] = std::move(calls);
  }
  if (!result.citations.empty()) {
    json cites = json::array();
    for (const auto& cite : result.citations) {
      json sources = json::array();
      for (const auto& s : cite.sources)
        sources.push_back({{"tool_call_index", s.tool_call_index},
                           {"tool_result_indices", s.tool_result_indices},
                           {"document_ids", s.document_ids}});
      cites.push_back({{"start_index", cite.start_index},
                       {"end_index", cite.end_index},
                       {"text", cite.text},
                       {"sources", std::move(sources)},
                       {"is_thinking", cite.is_thinking}});
    }
    out["citations"] = std::move(cites);
  }
  if (!result.search_queries.empty()) {
    json queries = json::array();
    for (const auto& q : result.search_queries) queries.push_back({{"index", q.index}, {"text", q.text}});
    out["search_queries"] = std::move(queries);
  }
  return out;
}

// Joins the format names with commas and "or" before the last: three names give "a, b or c", two
// give "a or b", one gives just itself, and none gives "".
std::string format_names() {
  const auto formats = prompt_formats();
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i) names += i + 1 == formats.size() ? " or " : ", ";
    names += formats[i].name;
  }
  return names;
}

// One line with no indent, non-ASCII kept, invalid UTF-8 replaced instead of throwing.
std::string dump_line(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessil::cli
