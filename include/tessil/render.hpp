// Prompt rendering: turns a chat request into the exact prompt text a Quorin
// model expects.
//
// render_qrn3 / render_qrn4 render with the built-in Liquid template of their
// format (or the caller's Liquid `template_`), or on request with a Jinja
// template; render_qrn5 always takes the Jinja path. A render keeps nothing
// of the request. Parsed Jinja templates are kept for later calls: the
// built-in ones once per process, a caller's in a small bounded cache of the
// most recently used texts (docs/architecture.md lists all process-wide
// state); the cache changes speed, never output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessil/chat.hpp"
#include "tessil/error.hpp"
#include "tessil/jinja_limits.hpp"
#include "tessil/result.hpp"

namespace tessil {

// The built-in Liquid templates, byte for byte the default `template_` values.
std::string_view builtin_qrn3_liquid_template() noexcept;
std::string_view builtin_qrn4_liquid_template() noexcept;

// One built-in prompt template, for listings such as `tessil templates`.
struct BuiltinTemplateInfo {
  // Jinja: the `template_id` value that selects it. Liquid: the file name
  // ("qrn4.liquid"); a Liquid built-in is the default `template` of its
  // format and is not chosen by id.
  std::string_view id;
  std::string_view format;    // "qrn3", "qrn4" or "qrn5": the render operation that accepts it
  bool jinja = false;         // false: a Liquid template
  bool is_default = false;    // what that format renders with when the request names no template on this path
  std::string_view alias_of;  // non-empty when `id` is a second spelling of that id
  std::string_view text;      // the template, byte for byte
};

// Every built-in template, Liquid and Jinja, ordered by format then id.
std::vector<BuiltinTemplateInfo> builtin_templates();

// Token -> replacement, applied to caller text in ascending byte order of the
// token (std::map orders std::string keys bytewise).
using EscapedSpecialTokens = std::map<std::string, std::string>;

struct RenderQrn3Options {
  std::vector<Message> messages;
  std::optional<std::string> template_id;  // built-in Jinja template id
  // Liquid template text (key "template"); used when Jinja is not chosen.
  std::string template_ = std::string(builtin_qrn3_liquid_template());
  std::string template_jinja;  // empty means "not given"
  bool use_jinja = false;
  std::optional<std::string> dev_instruction;
  std::vector<Json> documents;
  std::vector<Tool> available_tools;
  std::optional<SafetyMode> safety_mode;
  std::optional<CitationQuality> citation_quality = CitationQuality::On;
  std::optional<ReasoningType> reasoning_type;
  bool skip_preamble = false;
  std::optional<std::string> response_prefix;
  std::optional<std::string> json_schema;
  bool json_mode = false;
  // Not readable from hosts; the qrn3 drivers always treat it as false.
  bool raw_tool_strings = false;
  Json additional_template_fields = Json::object();
  EscapedSpecialTokens escaped_special_tokens;
  JinjaLimits jinja_limits;  // Jinja path only
};

struct RenderQrn4Options {
  std::vector<Message> messages;
  std::optional<std::string> template_id;
  std::string template_ = std::string(builtin_qrn4_liquid_template());
  std::string template_jinja;
  bool use_jinja = false;
  std::optional<std::string> dev_instruction;
  std::optional<std::string> platform_instruction;
  std::vector<Json> documents;
  std::vector<Tool> available_tools;
  std::optional<Grounding> grounding = Grounding::Enabled;
  std::optional<ReasoningType> reasoning_type;  // Jinja path only
  std::optional<std::string> response_prefix;
  std::optional<std::string> json_schema;
  bool json_mode = false;
  // Not readable from hosts; set by render_qrn5 so that the Jinja conversion
  // leaves tool names and descriptions unescaped.
  bool raw_tool_strings = false;
  Json additional_template_fields = Json::object();
  EscapedSpecialTokens escaped_special_tokens;
  JinjaLimits jinja_limits;  // Jinja path only
};

Result<std::string, TessilError> render_qrn3(const RenderQrn3Options& options);
Result<std::string, TessilError> render_qrn4(const RenderQrn4Options& options);
Result<std::string, TessilError> render_qrn5(const RenderQrn4Options& options);

// A render config a host built as a value tree (value_tree.hpp), read and
// rendered in one call: the tree is read by the same field tables, rules and
// error texts as a JSON config, and its additional_template_fields go to a
// Jinja render as they are, never through JSON. `root` (a ValueTree::Node)
// is the config's map.
// The error says whether the tree could not be read as the options (`read`:
// an ErrorKind::Json error with the reader's message, as
// read_render_qrn4_options gives) or the request failed to render.
class ValueTree;  // tessil/value_tree.hpp

struct TreeRenderError {
  bool read = false;
  TessilError error;
};
Result<std::string, TreeRenderError> render_qrn3(const ValueTree& config, std::uint32_t root,
                                                 const JinjaLimits& limits = {});
Result<std::string, TreeRenderError> render_qrn4(const ValueTree& config, std::uint32_t root,
                                                 const JinjaLimits& limits = {});
Result<std::string, TreeRenderError> render_qrn5(const ValueTree& config, std::uint32_t root,
                                                 const JinjaLimits& limits = {});
// The reading alone (every field as the JSON readers give it).
Result<RenderQrn3Options, TessilError> read_render_qrn3_options(const ValueTree& config, std::uint32_t root);
Result<RenderQrn4Options, TessilError> read_render_qrn4_options(const ValueTree& config, std::uint32_t root);

// Reading option records from a JSON value or JSON text (every key optional,
// unknown keys refused, null as absent for optional fields). Errors are
// ErrorKind::Json with the reader's message. JSON text is also refused when an
// object repeats a key ("duplicate field `x`") or nests deeper than 128 levels.
Result<RenderQrn3Options, TessilError> read_render_qrn3_options(const Json& value);
Result<RenderQrn4Options, TessilError> read_render_qrn4_options(const Json& value);
Result<RenderQrn3Options, TessilError> read_render_qrn3_options_json(std::string_view text);
Result<RenderQrn4Options, TessilError> read_render_qrn4_options_json(std::string_view text);

}  // namespace tessil
