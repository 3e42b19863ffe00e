// The render driver: read the request, prepare the conversation, choose the
// template, render it with the chosen engine's backend. Nothing else happens
// here; each stage lives in its own folder.
#include "tessil/render.hpp"

#include <optional>
#include <utility>

#include "prompt/backends/jinja_backend.hpp"
#include "prompt/backends/liquid_backend.hpp"
#include "prompt/conversation/prepare.hpp"
#include "prompt/driver.hpp"
#include "prompt/formats/embedded_templates.hpp"
#include "prompt/formats/formats.hpp"
#include "prompt/request/record_tables.hpp"
#include "prompt/request/request.hpp"
#include "prompt/request/template_field_values.hpp"
#include "prompt/request/tree_node.hpp"

namespace tessil::prompt {

Result<std::string, TessilError> render_request(const Request& request, JinjaObserver* observer) {
  const prompt::FormatEntry& format = prompt::format_entry(request.format);
  std::optional<prompt::ChosenTemplate> chosen;
  auto choose = [&]() -> Result<void, TessilError> {
    auto c = prompt::choose_template(format, request.templates);
    if (!c) return unexpected(std::move(c.error()));
    chosen = *c;
    return {};
  };
  // A format that decides its template up front reports a refused choice
  // before the conversation is looked at.
  if (format.choose_first)
    if (auto c = choose(); !c) return unexpected(std::move(c.error()));

  const prompt::SpecialTokenEscaper escaper(request.escaped_special_tokens);
  auto conversation = prompt::prepare_conversation(request.messages, !request.documents.empty(), escaper,
                                                   !format.refuses_multipart);
  if (!conversation) return unexpected(std::move(conversation.error()));

  if (prompt::engine_for(format, request.templates) == prompt::Engine::Liquid) {
    if (!chosen)
      if (auto c = choose(); !c) return unexpected(std::move(c.error()));
    return prompt::render_liquid(format, request, std::move(*conversation), chosen->source);
  }
  // The conversion of the conversation reports its errors before a refused
  // template choice, as qrn3 and qrn4 always have.
  prompt::JinjaContext context(format, request, observer);
  const std::string_view source = chosen ? chosen->source : std::string_view{};
  if (auto built = context.build(std::move(*conversation), source); !built)
    return unexpected(std::move(built.error()));
  if (!chosen)
    if (auto c = choose(); !c) return unexpected(std::move(c.error()));
  // The qrn5 built-in templates have no place for a response prefix; a
  // caller's own template may read the variable.
  if (request.format == Format::Qrn5 && request.qrn4 && request.qrn4->response_prefix &&
      (request.templates.template_id || request.templates.template_jinja.empty()))
    prompt::warn_ignored_option("response_prefix", "the qrn5 built-in templates do not read it");
  return context.render(chosen->source);
}

}  // namespace tessil::prompt

namespace tessil {

namespace {

std::string_view embedded_or_empty(std::string_view name) noexcept {
  const auto text = prompt::embedded_file(name);
  return text ? *text : std::string_view();
}

constexpr auto read_qrn3 = [](prompt::ValueReader& r, const prompt::TreeNode& v, RenderQrn3Options& o) {
  return prompt::read_qrn3(r, v, o);
};
constexpr auto read_qrn4 = [](prompt::ValueReader& r, const prompt::TreeNode& v, RenderQrn4Options& o) {
  return prompt::read_qrn4(r, v, o);
};

constexpr std::string_view kFieldsKey = "additional_template_fields";

// The entry of `key` in the map `root`, if any.
const ValueTree::Node* member_of(const ValueTree& tree, ValueTree::Node root, std::string_view key) {
  for (const ValueTree::Entry& e : tree.entries(root))
    if (e.key == key) return &e.value;
  return nullptr;
}

// The caller's fields of a tree config when they go to a Jinja render as
// engine values: a non-empty map, on a render that takes the Jinja path
// whatever the config says (`jinja`: qrn5) or because "use_jinja" is true.
// The readers skip them then, which changes nothing: a map is what they
// accept there.
const ValueTree::Node* jinja_fields(const ValueTree& tree, ValueTree::Node root, bool jinja) {
  if (tree.kind(root) != ValueTree::Kind::Map) return nullptr;
  const ValueTree::Node* fields = member_of(tree, root, kFieldsKey);
  if (fields == nullptr || tree.kind(*fields) != ValueTree::Kind::Map || tree.entries(*fields).empty())
    return nullptr;
  if (!jinja) {
    const ValueTree::Node* use_jinja = member_of(tree, root, "use_jinja");
    jinja = use_jinja != nullptr && tree.kind(*use_jinja) == ValueTree::Kind::Bool && tree.boolean(*use_jinja);
  }
  return jinja ? fields : nullptr;
}

// The options of the tree config, read with `read` (record_tables.hpp),
// passing over the key `skip` of the config map.
template <class Options, class Read>
Result<Options, TessilError> read_tree(const ValueTree& tree, ValueTree::Node root, std::string_view skip,
                                       Read&& read) {
  prompt::ValueReader r("");
  Options options;
  if (!read(r, prompt::TreeNode(tree, root, skip), options)) return unexpected(TessilError::json(r.error()));
  return options;
}

// Reads the tree config with `read` (record_tables.hpp) and renders it as
// `format`, the Jinja-bound fields converted straight into engine values.
template <class Options, class Read, class ToRequest>
Result<std::string, TreeRenderError> render_tree(const ValueTree& tree, ValueTree::Node root,
                                                 const JinjaLimits& limits, bool jinja, Read&& read,
                                                 ToRequest&& to_request) {
  const ValueTree::Node* fields = jinja_fields(tree, root, jinja);
  auto read_options =
      read_tree<Options>(tree, root, fields != nullptr ? kFieldsKey : std::string_view{}, read);
  if (!read_options) return unexpected(TreeRenderError{true, std::move(read_options.error())});
  Options& options = *read_options;
  options.jinja_limits = limits;
  prompt::Request request = to_request(options);
  std::optional<TemplateFieldValues> values;
  if (fields != nullptr) request.template_field_values = &values.emplace(tree, *fields);
  auto prompt = prompt::render_request(request);
  if (!prompt) return unexpected(TreeRenderError{false, std::move(prompt.error())});
  return std::move(*prompt);
}

}  // namespace

std::string_view builtin_qrn3_liquid_template() noexcept {
  static const std::string_view text = embedded_or_empty("qrn3.liquid");
  return text;
}

std::string_view builtin_qrn4_liquid_template() noexcept {
  static const std::string_view text = embedded_or_empty("qrn4.liquid");
  return text;
}

Result<std::string, TessilError> render_qrn3(const RenderQrn3Options& o) {
  return prompt::render_request(prompt::read_request(o));
}

Result<std::string, TessilError> render_qrn4(const RenderQrn4Options& o) {
  return prompt::render_request(prompt::read_request(o, prompt::Format::Qrn4));
}

Result<std::string, TessilError> render_qrn5(const RenderQrn4Options& o) {
  return prompt::render_request(prompt::read_request(o, prompt::Format::Qrn5));
}

}  // namespace tessil

namespace tessil {

Result<std::string, TreeRenderError> render_qrn3(const ValueTree& config, std::uint32_t root,
                                                 const JinjaLimits& limits) {
  return render_tree<RenderQrn3Options>(config, root, limits, false, read_qrn3,
                                        [](const RenderQrn3Options& o) { return prompt::read_request(o); });
}

Result<std::string, TreeRenderError> render_qrn4(const ValueTree& config, std::uint32_t root,
                                                 const JinjaLimits& limits) {
  return render_tree<RenderQrn4Options>(config, root, limits, false, read_qrn4, [](const RenderQrn4Options& o) {
    return prompt::read_request(o, prompt::Format::Qrn4);
  });
}

Result<std::string, TreeRenderError> render_qrn5(const ValueTree& config, std::uint32_t root,
                                                 const JinjaLimits& limits) {
  return render_tree<RenderQrn4Options>(config, root, limits, true, read_qrn4, [](const RenderQrn4Options& o) {
    return prompt::read_request(o, prompt::Format::Qrn5);
  });
}

}  // namespace tessil

namespace tessil {

Result<RenderQrn3Options, TessilError> read_render_qrn3_options(const ValueTree& config, std::uint32_t root) {
  return read_tree<RenderQrn3Options>(config, root, {}, read_qrn3);
}

Result<RenderQrn4Options, TessilError> read_render_qrn4_options(const ValueTree& config, std::uint32_t root) {
  return read_tree<RenderQrn4Options>(config, root, {}, read_qrn4);
}

}  // namespace tessil
