// The built-in Liquid templates rendered by Ruby Liquid (the reference
// implementation of the language) on the very context our drivers build must
// give the same prompt as our renderer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "prompt/backends/liquid_backend.hpp"
#include "tessil/render.hpp"

namespace tessil {
namespace {

// Writes `content` to a new file under /tmp whose name mkstemp makes unique, and deletes that file
// when the object goes out of scope, so each render gets its own template and context files.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& content) {
    // mkstemp rewrites the trailing six X characters in place, so the name must be a writable
    // array, not a string literal.
    char name[] = "/tmp/tessil_liquid_oracle_XXXXXX";
    const int fd = mkstemp(name);
    path = name;
    if (fd >= 0) {
      [[maybe_unused]] const auto written = write(fd, content.data(), content.size());
      close(fd);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
};

bool ruby_liquid_available() {
  return std::system("ruby -e 'require \"liquid\"' >/dev/null 2>&1") == 0;
}

// Renders `source` with `context` through Ruby Liquid (strict parsing, so a
// template that only works by leniency is caught too).
std::string render_with_ruby(std::string_view source, const Json& context) {
  // Template and context reach Ruby through files rather than the command line, so quotes, braces
  // and non-ASCII text arrive unchanged; both files live until the function returns, after pclose.
  const TempFile tmpl{std::string(source)};
  const TempFile ctx{context.dump()};
  // The Ruby program reads both files as UTF-8, parses the context as JSON and renders with
  // render!, which raises on render errors; 2>&1 puts any Ruby error text into the returned
  // string, so a failure appears as a mismatch showing the message.
  const std::string command =
      "ruby -rjson -rliquid -e 'src = File.read(ARGV[0], encoding: \"UTF-8\"); "
      "ctx = JSON.parse(File.read(ARGV[1], encoding: \"UTF-8\")); "
      "print Liquid::Template.parse(src, error_mode: :strict).render!(ctx)' " +
      tmpl.path + " " + ctx.path + " 2>&1";
  std::string out;
  // If popen fails, the result stays empty, and the comparison with our prompt then fails.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// A conversation that reaches many template branches: Liquid-like braces in user text that must
// print as text, an image placeholder, string, integer, float and null parameters, a document in a
// tool result, a content-less tool turn whose id matches no call, a thinking item, a citation and
// an unknown role.
constexpr const char* kConversation = R"([
  {"role": "system", "content": [{"type": "text", "text": "Be brief."}]},
  {"role": "user", "content": [{"type": "text", "text": "Q1 \"quoted\" {{ not liquid }}"}, {"type": "text", "text": "Q2"}, {"type": "image", "image": {"template_placeholder": "<img>"}}]},
  {"role": "chatbot", "content": [{"type": "text", "text": "plan"}], "tool_calls": [
    {"id": "a", "name": "search", "parameters": "{\"q\": \"x\", \"n\": 3, \"f\": 0.5, \"z\": null}"}]},
  {"role": "tool", "tool_call_id": "a", "content": [{"type": "text", "text": "r1"}, {"type": "document", "document": {"id": "x", "n": 1}}]},
  {"role": "tool", "tool_call_id": "b"},
  {"role": "chatbot", "content": [{"type": "thinking", "thinking": "t"}, {"type": "text", "text": "answer here"}],
   "citations": [{"start_index": 0, "end_index": 6, "text": "answer", "is_thinking": false, "sources": [{"tool_call_index": 1, "tool_result_indices": [0, 1]}]}]},
  {"role": "unknown", "content": [{"type": "text", "text": "odd"}]},
  {"role": "user", "content": [{"type": "text", "text": "Q3"}]}
])";

constexpr const char* kTools = R"([{"name": "search", "description": "Find \"things\"", "parameters": {"type": "object", "properties": {"q": {"type": "string"}}}}])";

// Builds the request as JSON text, where `extra` is a list of object members added after a comma,
// or nothing when empty; without the conversation a single user turn "Hi" is sent, and without
// tools no available_tools key appears.
std::string request(const char* extra, bool conversation = true, bool tools = true) {
  std::string r = "{\"messages\": ";
  r += conversation ? kConversation : R"([{"role": "user", "content": [{"type": "text", "text": "Hi"}]}])";
  if (tools) r += std::string(", \"available_tools\": ") + kTools;
  if (*extra) r += std::string(", ") + extra;
  return r + "}";
}

TEST(RubyLiquidOracle, Qrn3PromptsMatch) {
  if (!ruby_liquid_available()) GTEST_SKIP() << "ruby with the liquid gem is not installed";
  const std::string requests[] = {
      request("", false, false),
      request(R"("documents": [{"id": "d", "body": "text"}], "reasoning_type": "enabled", "safety_mode": "strict",
                 "dev_instruction": "Dev", "json_mode": true, "json_schema": "{}", "response_prefix": "P")"),
      request(R"("reasoning_type": "disabled", "citation_quality": "off", "safety_mode": "none", "documents": [{"a": 1}])"),
      request(R"("skip_preamble": true, "dev_instruction": "Only this")", true, false),
      request(R"("json_mode": true, "dev_instruction": "", "citation_quality": null)", false, true),
  };
  for (const auto& text : requests) {
    // Ruby gets the very context our driver builds from these options, so a difference points at
    // the template engine and not at how the context was made.
    const RenderQrn3Options options = read_render_qrn3_options(Json::parse(text)).value();
    const Json context = prompt::build_qrn3_context(options).value();
    const auto ours = render_qrn3(options);
    ASSERT_TRUE(ours.ok()) << ours.error().display();
    EXPECT_EQ(*ours, render_with_ruby(builtin_qrn3_liquid_template(), context)) << text;
  }
}

TEST(RubyLiquidOracle, Qrn4PromptsMatch) {
  if (!ruby_liquid_available()) GTEST_SKIP() << "ruby with the liquid gem is not installed";
  const std::string requests[] = {
      request("", false, false),
      request(R"("documents": [{"id": "d", "body": "text"}], "platform_instruction": "Platform",
                 "dev_instruction": "Dev", "json_mode": true, "json_schema": "{}", "response_prefix": "P")"),
      request(R"("grounding": null, "documents": [{"a": 1}, {"b": 2}])"),
      request(R"("grounding": "disabled", "json_mode": true, "json_schema": "", "platform_instruction": "")", true, false),
  };
  for (const auto& text : requests) {
    const RenderQrn4Options options = read_render_qrn4_options(Json::parse(text)).value();
    const Json context = prompt::build_qrn4_context(options).value();
    const auto ours = render_qrn4(options);
    ASSERT_TRUE(ours.ok()) << ours.error().display();
    EXPECT_EQ(*ours, render_with_ruby(builtin_qrn4_liquid_template(), context)) << text;
  }
}

}  // namespace
}  // namespace tessil
