// C entry points of the chat-template API (tessil/chat_template.hpp).
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat_template/engine_render.hpp"
#include "ffi/c_alloc.hpp"
#include "ffi/guard.hpp"
#include "ffi/jinja_limits.hpp"
#include "tessil/chat_template.hpp"
#include "tessil/tessil.h"

// The opaque handle: a kept parse.
struct TessilChatTemplate {
  // The parsed template, moved in from ChatTemplate::parse and owned by the handle until
  // tessil_chat_template_free.
  tessil::ChatTemplate tmpl;
};

namespace {

using tessil::ffi::c_new;

// `line` defaults to 0 for failures that have no template line: context errors, NUL bytes and
// guard failures.
TessilChatTemplateResult* error_result(std::string_view message, int line = 0) {
  auto* result = tessil::ffi::c_error_result<TessilChatTemplateResult>(message);
  result->line = line;
  return result;
}

// The context goes through three checks before any rendering: not NULL, valid JSON, and a JSON
// object. For example, "[]" parses but fails the object check.
TessilChatTemplateResult* render_result(const tessil::ChatTemplate& tmpl, const char* context_json,
                                        const TessilJinjaLimits* limits) {
  if (context_json == nullptr) return error_result("context_json must not be NULL");
  nlohmann::ordered_json context;
  try {
    // Parse exceptions become error results. ordered_json keeps the context's keys in the order
    // the host wrote them.
    context = nlohmann::ordered_json::parse(std::string_view(context_json));
  } catch (const nlohmann::json::exception& e) {
    return error_result(std::string("Invalid context: ") + e.what());
  }
  if (!context.is_object()) return error_result("Invalid context: the context must be a JSON object");
  // `limits` may be NULL; the limit-less entry points pass NULL.
  const auto rendered = tmpl.render(context, tessil::ffi::convert_jinja_limits(limits));
  // Render errors carry the template line they occurred on.
  if (!rendered) return error_result(rendered.error().message, rendered.error().line);
  // A prompt cut at a NUL byte would reach the model as if it were whole.
  if (rendered->find('\0') != std::string::npos) return error_result("result contained null bytes");
  // On success only `text` is set; `error` stays NULL and `line` stays 0.
  auto* result = c_new<TessilChatTemplateResult>();
  result->text = tessil::ffi::c_string(*rendered);
  return result;
}

// `error` is optional. It is reset to NULL first, so on success the caller sees NULL there. Every
// failure, guard failures included, returns NULL and fills `*error` when given.
TessilChatTemplate* new_template(const char* text, const tessil::ChatTemplateOptions& options,
                                 TessilChatTemplateResult** error) {
  if (error != nullptr) *error = nullptr;
  return tessil::ffi::run_guarded(
      [&]() -> TessilChatTemplate* {
        if (text == nullptr) {
          if (error != nullptr) *error = error_result("template_text must not be NULL");
          return nullptr;
        }
        // Parse failures keep their line number in the error result.
        auto parsed = tessil::ChatTemplate::parse(text, options);
        if (!parsed) {
          if (error != nullptr) *error = error_result(parsed.error().message, parsed.error().line);
          return nullptr;
        }
        // The parse is moved into a heap handle, which the caller releases with
        // tessil_chat_template_free.
        return new TessilChatTemplate{std::move(*parsed)};
      },
      [&](const std::string& failure) -> TessilChatTemplate* {
        if (error != nullptr) *error = error_result(failure);
        return nullptr;
      });
}

}  // namespace

extern "C" {

// Uses default options.
TESSIL_API TessilChatTemplate* tessil_chat_template_new(const char* template_text, TessilChatTemplateResult** error) {
  return new_template(template_text, {}, error);
}

// Only `pinned_time` differs from the defaults.
TESSIL_API TessilChatTemplate* tessil_chat_template_new_pinned(const char* template_text, int64_t pinned_time,
                                                                TessilChatTemplateResult** error) {
  tessil::ChatTemplateOptions options;
  options.pinned_time = pinned_time;
  return new_template(template_text, options, error);
}

TESSIL_API void tessil_chat_template_free(TessilChatTemplate* tmpl) { delete tmpl; }

// Same as the _with_limits form with NULL limits.
TESSIL_API TessilChatTemplateResult* tessil_chat_template_render(const TessilChatTemplate* tmpl,
                                                                 const char* context_json) {
  return tessil_chat_template_render_with_limits(tmpl, context_json, nullptr);
}

TESSIL_API TessilChatTemplateResult* tessil_render_chat_template(const char* template_text,
                                                                 const char* context_json) {
  return tessil_render_chat_template_with_limits(template_text, context_json, nullptr);
}

// Unlike the chat-completion entry points, a NULL handle gives an error result, not NULL.
TESSIL_API TessilChatTemplateResult* tessil_chat_template_render_with_limits(const TessilChatTemplate* tmpl,
                                                                             const char* context_json,
                                                                             const TessilJinjaLimits* limits) {
  return tessil::ffi::run_guarded(
      [&]() -> TessilChatTemplateResult* {
        if (tmpl == nullptr) return error_result("null template handle");
        return render_result(tmpl->tmpl, context_json, limits);
      },
      [](const std::string& failure) { return error_result(failure); });
}

// Parses on every call, so each render pays for a fresh parse.
TESSIL_API TessilChatTemplateResult* tessil_render_chat_template_with_limits(const char* template_text,
                                                                             const char* context_json,
                                                                             const TessilJinjaLimits* limits) {
  return tessil::ffi::run_guarded(
      [&]() -> TessilChatTemplateResult* {
        if (template_text == nullptr) return error_result("template_text must not be NULL");
        // The one-call form keeps the parse (engine_render.hpp).
        auto parsed = tessil::ParsedChatTemplate::kept(template_text, {});
        // Parse errors keep their line, as they do in new_template.
        if (!parsed) return error_result(parsed.error().message, parsed.error().line);
        return render_result(*parsed, context_json, limits);
      },
      [](const std::string& failure) { return error_result(failure); });
}

// Frees `text`, `error` and the structure; NULL is a no-op.
TESSIL_API void tessil_chat_template_result_free(TessilChatTemplateResult* result) {
  tessil::ffi::c_free_result(result, &TessilChatTemplateResult::text, &TessilChatTemplateResult::error);
}

}  // extern "C"
