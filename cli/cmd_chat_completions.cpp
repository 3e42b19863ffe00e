// `tessil render --chat-completions` and `tessil filter --chat-completions`:
// the chat-completions layer from the shell. The render and filter commands
// bind the options (cmd_render.cpp, cmd_filter.cpp) and run these when
// --chat-completions is given.
#include <iostream>

#include "cli.hpp"
#include "tessil/chat_completions.hpp"
#include "tessil/text.hpp"

namespace tessil::cli {

// Shown in place of the render help when --chat-completions is given.
const char* const kChatRenderHelp = R"(usage: tessil render --chat-completions FORMAT [--newline] [REQUEST.json]

Reads a chat-completions request (a file, or standard input) and prints the
prompt of FORMAT (qrn3, qrn4 or qrn5). A key that cannot be mapped is an
error naming the key and the reason. How each key maps:
  docs/chat_completions.md
)";

const char* const kChatFilterHelp =
    R"(usage: tessil filter --chat-completions FORMAT --request REQUEST.json [options] [OUTPUT]

Streams a model output (a file, or standard input) through the filter that
reads the answer to REQUEST.json in FORMAT (qrn3, qrn4 or qrn5), and prints
one chat.completion.chunk object per line, the last with its finish_reason.

input:
  --tokens            the output is JSON Lines, one decoded token (a JSON
                      string) per line
  --chunk N           the output is plain text, cut into writes of N bytes
                      (never splitting a character; default 8)
  --whole             print one chat.completion object for the whole output

end of the answer:
  --length            the model stopped at its token limit (finish_reason
                      "length")
  --usage P,C         prompt and completion token counts for `usage`
)";

namespace {

// Turns a format name into a ChatFormat; an unknown name is a usage error that lists the names
// that are accepted.
ChatFormat format_of(const std::string& name) {
  const auto format = chat_format_from_name(name);
  if (!format) throw UsageError("unknown format '" + name + "' (" + format_names() + ")");
  return *format;
}

// With no path the request comes from standard input. The text must be valid UTF-8 before it is
// parsed as JSON, and a failed read becomes a usage error carrying the reader's own message.
ChatRequest read_request(const std::optional<std::string>& path, ChatFormat format) {
  const std::string text = read_input(path);
  if (!is_valid_utf8(text)) throw UsageError("request is not valid UTF-8");
  auto request = read_chat_request_json(text, format);
  if (!request) throw UsageError("invalid request: " + request.error().message);
  return std::move(*request);
}

// Cuts text into writes of about `size` bytes, and each write runs on to the next lead byte so
// that no character is split. For example, "aé" (bytes 61 C3 A9) with size 2 starts with end at 2,
// which is the continuation byte A9. End then moves to 3, giving a single write "aé". Callers pass
// a size of at least 1.
std::vector<std::string> cut(const std::string& text, std::uint64_t size) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min<std::size_t>(text.size(), at + size);
    // Never split a character: move past continuation bytes.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Each non-blank line must be one JSON string, which becomes one write. Lines with only spaces,
// tabs or CR are skipped but still counted, so error messages give the real line number. A last
// line without a line feed is still read.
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

// Splits at the first comma, so "12,34" gives 12 prompt and 34 completion tokens. Anything after
// the first comma, including further commas, goes to parse_count as the completion count.
std::optional<ChatUsage> parse_usage(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  const std::string& text = *given;
  const auto comma = text.find(',');
  if (comma == std::string::npos) throw UsageError("--usage takes PROMPT,COMPLETION token counts");
  return ChatUsage{parse_count(text.substr(0, comma), "--usage"), parse_count(text.substr(comma + 1), "--usage")};
}

}  // namespace

// A render failure is reported through failed() rather than thrown. Only an unreadable request
// raises a UsageError.
int run_render_chat_completions(const ChatRenderArgs& a) {
  const ChatRequest request = read_request(a.path, format_of(a.format));
  auto prompt = render_chat_request(request);
  if (!prompt) return failed("", prompt.error().display());
  std::cout << *prompt;
  if (a.newline) std::cout << "\n";
  return kOk;
}

// --chunk and --usage are checked before the request or the output is read, so a bad option fails
// before any standard input is consumed.
int run_filter_chat_completions(const ChatFilterArgs& a) {
  if (a.request.empty()) throw UsageError("--chat-completions needs --request REQUEST.json");
  std::uint64_t chunk = 8;
  if (a.chunk) {
    chunk = parse_count(*a.chunk, "--chunk");
    if (chunk == 0) throw UsageError("--chunk must be at least 1");
  }
  const std::optional<ChatUsage> usage = parse_usage(a.usage);
  const ChatRequest request = read_request(a.request, format_of(a.format));
  const std::string input = read_input(a.path);
  std::vector<std::string> writes;
  if (a.tokens) {
    writes = read_tokens(input);
  } else {
    if (!is_valid_utf8(input)) throw UsageError("input is not valid UTF-8");
    writes = cut(input, chunk);
  }
  // --whole joins the writes back into one string, so the chunk size has no effect on the printed
  // chat.completion object.
  if (a.whole) {
    std::string all;
    for (const auto& w : writes) all += w;
    std::cout << dump_line(chat_completion_from_output(request, all, a.length, usage)) << "\n";
    return kOk;
  }
  ChatCompletionStream stream(request);
  std::string line;
  // `line` is cleared before each write, so only the chunk from that write is printed. A write
  // that completes no chunk prints nothing.
  for (const auto& w : writes) {
    line.clear();
    if (stream.write_text(w, line)) std::cout << line << "\n";
  }
  line.clear();
  // The closing chunk, with its finish_reason and any usage, is always printed, even when no text
  // was streamed before it.
  stream.finish_text(line, a.length, usage);
  std::cout << line << "\n";
  return kOk;
}

}  // namespace tessil::cli
