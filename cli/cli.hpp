// Shared pieces of the `tessil` command: argument helpers, input reading,
// and the JSON form of results.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessil/filter.hpp"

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

// Reads a whole file, or standard input when `path` is empty or "-".
std::string read_input(const std::optional<std::string>& path);

// Parses JSON text, reporting errors as UsageError naming `what`.
nlohmann::ordered_json parse_json(std::string_view text, std::string_view what);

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

int run_filter(const std::vector<std::string>& args);
int run_render(const std::vector<std::string>& args);
int run_vision(const std::vector<std::string>& args);
int run_template(const std::vector<std::string>& args);  // cmd_template.cpp
int run_demo(const std::vector<std::string>& args);

}  // namespace tessil::cli
