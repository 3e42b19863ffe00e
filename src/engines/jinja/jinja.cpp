// Public entry points: parse and render, turning internal errors into values.
#include "engines/jinja/jinja.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "engines/jinja/bindings.hpp"
#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/syntax/lexer.hpp"
#include "engines/jinja/syntax/parser.hpp"
#include "engines/jinja/vm/renderer.hpp"
#include "engines/jinja/syntax/template.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

// The column of `at` on its line of `source`, counted in characters from 1;
// 0 when `at` does not point into `source`.
int column_of(const char* at, std::string_view source) {
  if (at == nullptr || at < source.data() || at > source.data() + source.size()) return 0;
  const std::size_t offset = static_cast<std::size_t>(at - source.data());
  const std::size_t newline = offset == 0 ? std::string_view::npos : source.rfind('\n', offset - 1);
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return 1 + static_cast<int>(utf8::count_chars(source.substr(line_start, offset - line_start)));
}

Error to_error(const RenderError& e, std::string_view source, std::string_view name) {
  if (e.line <= 0) return Error{e.message, 0, 0, std::string(name)};
  return Error{e.message + " (line " + std::to_string(e.line) + ")", e.line, column_of(e.at, source),
               std::string(name)};
}

// A failure with no position in the source.
Error plain_error(std::string message, std::string_view name) { return Error{std::move(message), 0, 0, std::string(name)}; }

// Jinja2 turns "\r\n" and "\r" into "\n" and, without keep_trailing_newline,
// drops one final newline. Writes the result and a NUL after it to `out`
// (room for source.size() + 1 bytes: the result is never longer); returns
// its length.
std::size_t normalise_source(std::string_view source, char* out) {
  std::size_t n = 0;
  if (source.find('\r') == std::string_view::npos) {
    if (!source.empty()) std::memcpy(out, source.data(), source.size());
    n = source.size();
  } else {
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == '\r') {
        out[n++] = '\n';
        if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
      } else {
        out[n++] = source[i];
      }
    }
  }
  if (n != 0 && out[n - 1] == '\n') --n;
  out[n] = '\0';
  return n;
}

// The storage of the thread's last freed template, kept for its next parse:
// a template given as text is parsed on every render call, and its block
// (the arena's first block is inside) is too large for the allocator's
// fast path. Trivially destructible, so that reading it needs no guard; the
// closer below frees it when the thread ends, after which templates freed
// on the thread (static ones at exit) go straight back to the allocator.
struct SpareTemplate {
  void* data = nullptr;
  std::size_t size = 0;
  bool closed = false;
};
thread_local SpareTemplate t_spare_template;

struct SpareTemplateCloser {
  SpareTemplateCloser() = default;
  SpareTemplateCloser(const SpareTemplateCloser&) = delete;
  SpareTemplateCloser& operator=(const SpareTemplateCloser&) = delete;
  ~SpareTemplateCloser() {
    std::free(t_spare_template.data);
    t_spare_template = {nullptr, 0, true};
  }
};
thread_local SpareTemplateCloser t_spare_template_closer;

// The allocator of parsed templates (with their shared_ptr count, which
// allocate_shared puts in the same block): takes and leaves the spare.
template <class T>
struct TemplateAllocator {
  using value_type = T;
  TemplateAllocator() = default;
  template <class U>
  TemplateAllocator(const TemplateAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t size = n * sizeof(T);
    SpareTemplate& spare = t_spare_template;
    if (spare.size == size) {
      spare.size = 0;
      return static_cast<T*>(std::exchange(spare.data, nullptr));
    }
    void* data = std::malloc(size);
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<T*>(data);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    SpareTemplate& spare = t_spare_template;
    if (spare.data != nullptr || spare.closed) {
      std::free(p);
      return;
    }
    (void)&t_spare_template_closer;  // registers the closer on the thread's first spare
    spare.data = p;
    spare.size = n * sizeof(T);
  }
  friend bool operator==(const TemplateAllocator&, const TemplateAllocator&) { return true; }
};

}  // namespace

Result<std::shared_ptr<const Template>, Error> parse(std::string_view source, std::string_view name) {
  return parse(source, name, Environment::quorin());
}

Result<std::shared_ptr<const Template>, Error> parse(std::string_view source, std::string_view name,
                                                     const Environment& environment) {
  std::shared_ptr<Template> tmpl;
  try {
    tmpl = std::allocate_shared<Template>(TemplateAllocator<Template>());
    // Name and source live in the template's arena: a small template's
    // parse allocates the template (with its first block) and nothing else.
    tmpl->name = tmpl->arena.copy_text(name);
    // Set before parsing: the parser reads the settings (block tags).
    tmpl->environment = environment;
    char* const text = static_cast<char*>(tmpl->arena.allocate(source.size() + 1, 1));
    tmpl->source = std::string_view(text, normalise_source(source, text));
    // Tokens and the tree point into tmpl->source, which never moves.
    const TokenList tokens = lex(tmpl->source);
    parse_tokens(tokens, *tmpl);
    resolve_globals(*tmpl);
    return std::shared_ptr<const Template>(std::move(tmpl));
  } catch (const RenderError& e) {
    return unexpected(to_error(e, tmpl ? std::string_view(tmpl->source) : std::string_view(), name));
  } catch (const std::bad_alloc&) {
    return unexpected(plain_error("out of memory while parsing the template", name));
  } catch (const std::exception& e) {
    // A broken invariant inside the engine; reported, never propagated.
    return unexpected(plain_error(std::string("internal error while parsing the template: ") + e.what(), name));
  }
}

namespace {

Result<std::string, Error> render_with(const Template& tmpl, const nlohmann::ordered_json& context,
                                       const Bindings* bindings, const Limits& limits) {
  try {
    Renderer renderer(tmpl, context, bindings, limits);
    return renderer.run();
  } catch (const RenderError& e) {
    return unexpected(to_error(e, tmpl.source, tmpl.name));
  } catch (const std::bad_alloc&) {
    return unexpected(plain_error("out of memory while rendering the template", tmpl.name));
  } catch (const std::exception& e) {
    // A broken invariant inside the engine; reported, never propagated.
    return unexpected(plain_error(std::string("internal error while rendering the template: ") + e.what(), tmpl.name));
  }
}

}  // namespace

namespace {

template <class T>
void set_clamped(T& field, const std::optional<std::uint64_t>& given) {
  if (!given) return;
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  field = static_cast<T>(std::min(*given, most));
}

}  // namespace

Limits limits_with(const JinjaLimits& given) noexcept {
  Limits l;
  set_clamped(l.max_memory_bytes, given.max_memory_bytes);
  set_clamped(l.max_output_bytes, given.max_output_bytes);
  set_clamped(l.max_steps, given.max_steps);
  set_clamped(l.max_loop_iterations, given.max_loop_iterations);
  set_clamped(l.max_depth, given.max_depth);
  set_clamped(l.max_range_items, given.max_range_items);
  set_clamped(l.max_work_bytes, given.max_work_bytes);
  return l;
}

bool reads_variable(const Template& tmpl, std::string_view name) noexcept {
  return tmpl.symbols.find(name) != tmpl.symbols.end();
}

Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const Limits& limits) {
  return render_with(tmpl, context, nullptr, limits);
}

Result<std::string, Error> render(const Template& tmpl, const nlohmann::ordered_json& context,
                                  const Bindings& bindings, const Limits& limits) {
  if (bindings.error()) return unexpected(plain_error(*bindings.error(), tmpl.name));
  return render_with(tmpl, context, &bindings, limits);
}

}  // namespace tessil::jinja
