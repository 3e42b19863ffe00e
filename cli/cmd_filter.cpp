// `tessil filter`: streams a model output through a filter and prints one
// JSON object per non-empty result (JSON Lines), each as soon as the input
// that produced it has been read; with --chat-completions, chat-completion
// chunks (cmd_chat_completions.cpp).
#include <algorithm>
#include <iostream>
#include <memory>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "tessil/filter.hpp"
#include "tessil/text.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kHelp = R"(usage: tessil filter --preset NAME [options] [OUTPUT]

Streams a model output (a file, or standard input) through a filter and prints
one JSON object per non-empty result, as soon as it is known: the command can
sit at the end of a pipe from a live model. For chat.completion.chunk lines
instead, use `tessil filter --chat-completions FORMAT --request REQUEST.json`
(see `tessil filter --chat-completions qrn5 --help`).

presets (required, may be repeated; applied in order, before the options
below; multi_hop and search_query are accepted too):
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

// What the command line says, as bound by the parser.
struct Args {
  std::vector<std::string> presets;
  bool text = false, tokens = false, whole = false;
  std::string chunk;
  bool stream_tool_actions = false, stream_processed_params = false, stream_non_grounded_answer = false;
  bool no_tools = false, start_in_answer = false, left_trimmed = false, right_trimmed = false;
  std::vector<std::string> inclusive, exclusive, removed;
  std::string chunk_size;
  bool vorl_flat = false, decode_xml = false;
  std::string history;
  std::string path;
  // The chat-completions form.
  std::string chat_format, request, usage;
  bool length = false;
};

// What the filter run needs, checked.
struct Plan {
  FilterOptions options;
  InputForm form = InputForm::Text;
  std::uint64_t chunk = 0;
  bool whole = false;
  std::optional<std::string> path;
  std::optional<std::string> history;
};

// Presets by name, from the output-format table; '-' and '_' both separate
// words, as in the Python method names (multi_hop) and the usual
// command-line spelling (multi-hop).
void apply_preset(FilterOptions& options, const std::string& given) {
  std::string name = given;
  std::replace(name.begin(), name.end(), '_', '-');
  const OutputFormat* format = find_output_format(name);
  if (format == nullptr || !format->preset) {
    std::string presets;
    for (const OutputFormat& f : output_formats())
      if (f.preset) presets += (presets.empty() ? "" : ", ") + std::string(f.id);
    throw UsageError("unknown preset '" + given + "' (presets: " + presets + ")");
  }
  options.output_format(*format);
}

// Presets first, in the order given, then every other option: the options
// refine what the presets set, wherever they stand on the command line.
Plan make_plan(const Args& a) {
  if (a.presets.empty()) throw UsageError("--preset is required (see tessil filter --help)");
  Plan plan;
  for (const auto& p : a.presets) apply_preset(plan.options, p);
  if (a.tokens) plan.form = InputForm::Tokens;
  if (!a.chunk.empty()) {
    plan.form = InputForm::Chunks;
    plan.chunk = parse_count(a.chunk, "--chunk");
    if (plan.chunk == 0) throw UsageError("--chunk needs a positive number");
  }
  plan.whole = a.whole;
  FilterOptions& o = plan.options;
  if (a.stream_tool_actions) o.stream_tool_actions_on();
  if (a.stream_processed_params) o.stream_processed_params_on();
  if (a.stream_non_grounded_answer) o.stream_non_grounded_answer_on();
  if (a.no_tools) o.no_tools();
  if (a.start_in_answer) o.start_in_answer();
  if (a.left_trimmed) o.with_left_trimmed();
  if (a.right_trimmed) o.with_right_trimmed();
  if (!a.inclusive.empty()) o.with_inclusive_stops(a.inclusive);
  if (!a.exclusive.empty()) o.with_exclusive_stops(a.exclusive);
  for (const auto& t : a.removed) o.remove_token(t);
  if (!a.chunk_size.empty()) o.with_chunk_size(parse_count(a.chunk_size, "--chunk-size"));
  if (a.vorl_flat) o.vorl_nested_xml_enabled(false);
  if (a.decode_xml) o.vorl_decode_xml_text_enabled(true);
  if (!a.history.empty()) plan.history = a.history;
  if (!a.path.empty()) plan.path = a.path;
  return plan;
}

// Cuts plain text the way Filter::process_full_text does: each write ends
// right after the earliest complete special token or stop sequence. Input
// arrives piece by piece, so the cutter keeps what it has not passed on yet.
class KeyCutter {
 public:
  explicit KeyCutter(const FilterOptions& options) {
    for (const auto& [key, kind] : options.token_map) keys_.push_back(key);
    for (const auto& s : options.inclusive_stops) keys_.push_back(s);
    for (const auto& s : options.exclusive_stops) keys_.push_back(s);
  }

  // The writes that `piece` completes. Text after the last key is passed on
  // at once, so that a live model's answer streams even without special
  // tokens; a key split across pieces is then split across writes, which the
  // filter reassembles. Only an incomplete trailing character is held back.
  std::vector<std::string> feed(std::string_view piece) {
    pending_ += piece;
    std::vector<std::string> writes;
    std::size_t pos = 0;
    for (std::size_t end = key_end(pos); end != std::string_view::npos; end = key_end(pos)) {
      writes.push_back(checked(pending_.substr(pos, end - pos)));
      pos = end;
    }
    const std::size_t keep = utf8_incomplete_tail_length(std::string_view(pending_).substr(pos));
    if (pending_.size() - keep > pos) writes.push_back(checked(pending_.substr(pos, pending_.size() - keep - pos)));
    pending_.erase(0, pending_.size() - keep);
    return writes;
  }

  // Called at the end of input: a character still incomplete is invalid.
  void finish() const {
    if (!pending_.empty()) throw UsageError("input is not valid UTF-8");
  }

 private:
  // End of the earliest complete key at or after `pos` (on a tie the longer
  // key), or npos.
  std::size_t key_end(std::size_t pos) const {
    const std::string_view text(pending_);
    std::size_t best = std::string_view::npos, best_len = 0;
    for (const auto key : keys_) {
      if (key.empty()) continue;
      const std::size_t at = text.find(key, pos);
      if (at == std::string_view::npos) continue;
      if (best == std::string_view::npos || at < best || (at == best && key.size() > best_len)) {
        best = at;
        best_len = key.size();
      }
    }
    return best == std::string_view::npos ? best : best + best_len;
  }

  static std::string checked(std::string write) {
    if (!is_valid_utf8(write)) throw UsageError("input is not valid UTF-8");
    return write;
  }

  std::vector<std::string_view> keys_;
  std::string pending_;
};

// Cuts text into writes of `chunk` bytes, never splitting a character (a
// write extends to the next lead byte). A short last write waits for more
// input or the end.
class ChunkCutter {
 public:
  explicit ChunkCutter(std::uint64_t chunk) : chunk_(chunk) {}

  std::vector<std::string> feed(std::string_view piece, bool at_end) {
    pending_ += piece;
    std::vector<std::string> writes;
    std::size_t pos = 0;
    while (pending_.size() - pos >= chunk_ || (at_end && pos < pending_.size())) {
      std::size_t end = std::min<std::size_t>(pending_.size(), pos + chunk_);
      while (end < pending_.size() && (static_cast<unsigned char>(pending_[end]) & 0xC0) == 0x80) ++end;
      if (end == pending_.size() && !at_end) break;  // the character may go on in the next piece
      writes.push_back(pending_.substr(pos, end - pos));
      if (!is_valid_utf8(writes.back())) throw UsageError("input is not valid UTF-8");
      pos = end;
    }
    pending_.erase(0, pos);
    return writes;
  }

 private:
  std::uint64_t chunk_;
  std::string pending_;
};

// Splits input into complete lines as pieces arrive.
class LineReader {
 public:
  std::vector<std::string> feed(std::string_view piece, bool at_end) {
    pending_ += piece;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', pos)) {
      lines.push_back(pending_.substr(pos, nl - pos));
      pos = nl + 1;
    }
    pending_.erase(0, pos);
    if (at_end && !pending_.empty()) lines.push_back(std::exchange(pending_, {}));
    return lines;
  }

 private:
  std::string pending_;
};

// One decoded token from a JSON Lines line; nullopt for a blank line.
std::optional<std::string> read_token(std::string_view line, std::size_t line_no) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  const auto value = parse_json(line, "token line " + std::to_string(line_no));
  if (!value.is_string()) throw UsageError("token line " + std::to_string(line_no) + " is not a JSON string");
  return value.get<std::string>();
}

int run(const Args& args) {
  Plan plan = make_plan(args);
  if (plan.history) apply_history(plan.options, read_input(plan.history));
  Filter filter(plan.options);
  InputSource input(plan.path);

  if (plan.whole) {
    std::string text;
    for (std::string piece = input.read_some(); !piece.empty(); piece = input.read_some()) text += piece;
    std::vector<std::string> writes;
    if (plan.form == InputForm::Tokens) {
      std::size_t line_no = 0;
      for (const auto& line : LineReader().feed(text, true))
        if (auto token = read_token(line, ++line_no)) writes.push_back(std::move(*token));
    } else {
      if (!is_valid_utf8(text)) throw UsageError("input is not valid UTF-8");
      writes = plan.form == InputForm::Chunks ? ChunkCutter(plan.chunk).feed(text, true)
                                              : KeyCutter(plan.options).feed(text);
    }
    std::cout << dump_line(result_to_json(filter.process_full(writes))) << "\n";
    return kOk;
  }

  // Each result is printed and flushed as soon as its write is read, so the
  // command can sit at the end of a pipe from a live model.
  auto emit = [&](const FilterAggregatedResult& r) {
    if (!r.empty()) std::cout << dump_line(result_to_json(r)) << std::endl;
  };
  KeyCutter keys(plan.options);
  ChunkCutter chunks(plan.chunk);
  LineReader lines;
  std::size_t line_no = 0;
  bool at_end = false;
  while (!at_end) {
    const std::string piece = input.read_some();
    at_end = piece.empty();
    switch (plan.form) {
      case InputForm::Tokens:
        for (const auto& line : lines.feed(piece, at_end))
          if (auto token = read_token(line, ++line_no)) emit(filter.write_decoded(*token));
        break;
      case InputForm::Chunks:
        for (const auto& w : chunks.feed(piece, at_end)) emit(filter.write_decoded(w));
        break;
      case InputForm::Text:
        for (const auto& w : keys.feed(piece)) emit(filter.write_decoded(w));
        if (at_end) keys.finish();
        break;
    }
  }
  emit(filter.flush_partials());
  return kOk;
}

}  // namespace

Command add_filter_command(CLI::App& tessil) {
  auto a = std::make_shared<Args>();
  CLI::App* app = tessil.add_subcommand("filter", "stream a model output through a filter");
  // Each occurrence of a repeatable option takes exactly one value, so that
  // `--preset qrn4 FILE` leaves FILE to the operand.
  auto repeatable = [&](const char* name, std::vector<std::string>& into) {
    app->add_option(name, into)->allow_extra_args(false);
  };
  repeatable("--preset", a->presets);
  auto* text = app->add_flag("--text", a->text);
  auto* chunk = app->add_option("--chunk", a->chunk);
  auto* tokens = app->add_flag("--tokens", a->tokens);
  text->excludes(chunk)->excludes(tokens);
  chunk->excludes(tokens);
  auto* whole = app->add_flag("--whole", a->whole);
  app->add_flag("--stream-tool-actions", a->stream_tool_actions);
  app->add_flag("--stream-processed-params", a->stream_processed_params);
  app->add_flag("--stream-non-grounded-answer", a->stream_non_grounded_answer);
  app->add_flag("--no-tools", a->no_tools);
  app->add_flag("--start-in-answer", a->start_in_answer);
  app->add_flag("--left-trimmed", a->left_trimmed);
  app->add_flag("--right-trimmed", a->right_trimmed);
  repeatable("--stop", a->inclusive);
  repeatable("--exclusive-stop", a->exclusive);
  repeatable("--remove-token", a->removed);
  app->add_option("--chunk-size", a->chunk_size);
  app->add_flag("--vorl-flat", a->vorl_flat);
  app->add_flag("--decode-xml", a->decode_xml);
  app->add_option("--history", a->history);
  app->add_option("OUTPUT", a->path);
  // The chat-completions form: its own options, with the input forms it
  // shares (--tokens, --chunk, --whole); every other option belongs to the
  // plain form.
  CLI::Option* chat = app->add_option("--chat-completions", a->chat_format);
  const std::vector<CLI::Option*> chat_only = {app->add_option("--request", a->request),
                                               app->add_option("--usage", a->usage),
                                               app->add_flag("--length", a->length)};
  for (CLI::Option* o : chat_only) o->needs(chat);
  std::vector<CLI::Option*> kept = chat_only;
  kept.insert(kept.end(), {chunk, tokens, whole});
  exclude_all_but(*app, chat, kept);
  const auto run_form = [a, chat, chunk, usage = chat_only[1]] {
    if (chat->count() == 0) return run(*a);
    return run_filter_chat_completions(
        {.format = a->chat_format,
         .request = a->request,
         .path = a->path.empty() ? std::nullopt : std::optional(a->path),
         .tokens = a->tokens,
         .whole = a->whole,
         .length = a->length,
         .chunk = chunk->count() ? std::optional(a->chunk) : std::nullopt,
         .usage = usage->count() ? std::optional(a->usage) : std::nullopt});
  };
  return {app, {kHelp, [chat]() -> const char* { return chat->count() ? kChatFilterHelp : nullptr; }}, run_form};
}

}  // namespace tessil::cli
