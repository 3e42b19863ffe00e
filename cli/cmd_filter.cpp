// `tessil filter`: replays a model output through a filter and prints one
// JSON object per non-empty result (JSON Lines).
#include <iostream>

#include "cli.hpp"
#include "tessil/filter.hpp"
#include "tessil/text.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kHelp = R"(usage: tessil filter --preset NAME [options] [OUTPUT]

Streams a model output (a file, or standard input) through a filter and prints
one JSON object per non-empty result.

presets (required, may be repeated; applied in order):
  qrn3 | qrn4 | qrn5 | rag | multi-hop | search-query

input:
  --text               the output is plain text, cut into writes at special
                       tokens and stop sequences (default)
  --chunk N            the output is plain text, cut into writes of N bytes
                       (never splitting a character)
  --tokens             the output is JSON Lines, one decoded token (a JSON
                       string) per line
  --whole              print only the single result of the whole output, with
                       complete tool calls

filter options:
  --stream-tool-actions  --stream-processed-params  --stream-non-grounded-answer
  --no-tools  --start-in-answer  --left-trimmed  --right-trimmed
  --stop TEXT             inclusive stop sequence (repeatable)
  --exclusive-stop TEXT   exclusive stop sequence (repeatable)
  --remove-token TEXT     remove a special token
  --chunk-size N          process every N writes
  --vorl-flat             flat vorl tool-call parameters (qrn5-no-escape prompts)
  --decode-xml            decode XML entities in vorl parameters (qrn5-strict)
  --history REQUEST.json  resolve citation document ids from a render request
)";

enum class InputForm { Text, Chunks, Tokens };

struct Plan {
  FilterOptions options;
  InputForm form = InputForm::Text;
  std::uint64_t chunk = 0;
  bool whole = false;
  bool has_preset = false;
  std::optional<std::string> path;
  std::optional<std::string> history;
  std::vector<std::string> inclusive, exclusive;
};

void apply_preset(FilterOptions& options, std::string_view name) {
  if (name == "qrn3") options.qrn3();
  else if (name == "qrn4") options.qrn4();
  else if (name == "qrn5") options.qrn5();
  else if (name == "rag") options.rag();
  else if (name == "multi-hop") options.multi_hop();
  else if (name == "search-query") options.search_query();
  else throw UsageError("unknown preset '" + std::string(name) + "'");
}

Plan parse_args(const std::vector<std::string>& args) {
  Plan plan;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--preset") { apply_preset(plan.options, value()); plan.has_preset = true; }
    else if (a == "--text") plan.form = InputForm::Text;
    else if (a == "--chunk") { plan.form = InputForm::Chunks; plan.chunk = parse_count(value(), a); if (plan.chunk == 0) throw UsageError("--chunk needs a positive number"); }
    else if (a == "--tokens") plan.form = InputForm::Tokens;
    else if (a == "--whole") plan.whole = true;
    else if (a == "--stream-tool-actions") plan.options.stream_tool_actions_on();
    else if (a == "--stream-processed-params") plan.options.stream_processed_params_on();
    else if (a == "--stream-non-grounded-answer") plan.options.stream_non_grounded_answer_on();
    else if (a == "--no-tools") plan.options.no_tools();
    else if (a == "--start-in-answer") plan.options.start_in_answer();
    else if (a == "--left-trimmed") plan.options.with_left_trimmed();
    else if (a == "--right-trimmed") plan.options.with_right_trimmed();
    else if (a == "--stop") plan.inclusive.push_back(value());
    else if (a == "--exclusive-stop") plan.exclusive.push_back(value());
    else if (a == "--remove-token") plan.options.remove_token(value());
    else if (a == "--chunk-size") plan.options.with_chunk_size(parse_count(value(), a));
    else if (a == "--vorl-flat") plan.options.vorl_nested_xml_enabled(false);
    else if (a == "--decode-xml") plan.options.vorl_decode_xml_text_enabled(true);
    else if (a == "--history") plan.history = value();
    else if (a.size() > 1 && a[0] == '-' && a != "-") throw UsageError("unknown option '" + a + "'");
    else if (plan.path) throw UsageError("more than one input file given");
    else plan.path = a;
  }
  if (!plan.has_preset) throw UsageError("--preset is required (see tessil filter --help)");
  if (!plan.inclusive.empty()) plan.options.with_inclusive_stops(plan.inclusive);
  if (!plan.exclusive.empty()) plan.options.with_exclusive_stops(plan.exclusive);
  return plan;
}

// Cuts plain text the way Filter::process_full_text does: each write ends
// right after the earliest complete special token or stop sequence.
std::vector<std::string> cut_at_keys(std::string_view text, const FilterOptions& options) {
  std::vector<std::string_view> keys;
  for (const auto& [key, kind] : options.token_map) keys.push_back(key);
  for (const auto& s : options.inclusive_stops) keys.push_back(s);
  for (const auto& s : options.exclusive_stops) keys.push_back(s);
  std::vector<std::string> writes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = std::string_view::npos, best_len = 0;
    for (const auto key : keys) {
      if (key.empty()) continue;
      const std::size_t at = text.find(key, pos);
      if (at == std::string_view::npos) continue;
      // Earliest end of a complete key; on a tie the longer key.
      if (best == std::string_view::npos || at < best || (at == best && key.size() > best_len)) {
        best = at;
        best_len = key.size();
      }
    }
    const std::size_t end = best == std::string_view::npos ? text.size() : best + best_len;
    writes.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return writes;
}

std::vector<std::string> cut_in_chunks(std::string_view text, std::uint64_t chunk) {
  std::vector<std::string> writes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min<std::size_t>(text.size(), pos + chunk);
    // Never split a character: extend to the next lead byte.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    writes.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return writes;
}

std::vector<std::string> read_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t line_no = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const auto value = parse_json(line, "token line " + std::to_string(line_no));
    if (!value.is_string()) throw UsageError("token line " + std::to_string(line_no) + " is not a JSON string");
    tokens.push_back(value.get<std::string>());
  }
  return tokens;
}

}  // namespace

int run_filter(const std::vector<std::string>& args) {
  if (wants_chat_completions(args)) return run_filter_chat_completions(args);
  for (const auto& a : args)
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return kOk;
    }
  Plan plan = parse_args(args);
  if (plan.history) apply_history(plan.options, read_input(plan.history));
  const std::string input = read_input(plan.path);
  std::vector<std::string> writes;
  if (plan.form == InputForm::Tokens) {
    writes = read_tokens(input);
  } else {
    if (!is_valid_utf8(input)) throw UsageError("input is not valid UTF-8");
    writes = plan.form == InputForm::Chunks ? cut_in_chunks(input, plan.chunk) : cut_at_keys(input, plan.options);
  }
  Filter filter(plan.options);
  if (plan.whole) {
    std::cout << dump_line(result_to_json(filter.process_full(writes))) << "\n";
    return kOk;
  }
  auto print = [](const FilterAggregatedResult& r) {
    if (!r.empty()) std::cout << dump_line(result_to_json(r)) << "\n";
  };
  for (const auto& w : writes) print(filter.write_decoded(w));
  print(filter.flush_partials());
  return kOk;
}

}  // namespace tessil::cli
