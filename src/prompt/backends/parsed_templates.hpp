// Parsed Jinja templates, kept by their text.
//
// Parsing is a third of the work of a render with a template of typical
// size, and a serving stack sends the same template with every request. So
// the drivers ask here instead of parsing:
//   - the built-in templates are constants of the library: each is parsed
//     once per process and kept;
//   - any other text (a caller's template) is kept in the engine's cache of
//     the most recently used ones (jinja::parse_kept, which the one-call
//     chat-template renders share), looked up by the exact text, so a
//     template sent again is not parsed again. The cache is bounded (see
//     below), so a stream of distinct templates cannot grow memory; a text
//     that fails to parse is not kept, and every call reports the error
//     afresh.
// A parsed template is immutable and renders share nothing through it, so
// keeping one is invisible to callers except in time. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "engines/jinja/jinja.hpp"
#include "tessil/error.hpp"
#include "tessil/result.hpp"

namespace tessil::prompt {

using ParsedTemplate = std::shared_ptr<const jinja::Template>;

// Bounds of the cache of callers' templates. Longer texts are parsed on
// every call. A parsed template takes about seven times its text in memory,
// so the cache holds at most about 8 MiB.
inline constexpr std::size_t kCachedTemplates = jinja::kKeptTemplates;
inline constexpr std::size_t kCachedTemplateBytes = jinja::kKeptTemplateBytes;
inline constexpr std::size_t kCachedTotalBytes = jinja::kKeptTotalBytes;

// The parse of `source` (errors as TessilError kind Jinja, "Template parsing
// error: ...").
Result<ParsedTemplate, TessilError> parsed_jinja_template(std::string_view source);

// Test hooks: empties the cache of callers' templates (the engine's, shared
// with the chat-template renders); tells whether a text is in it now.
void clear_parsed_template_cache();
bool parsed_template_cached(std::string_view source);

}  // namespace tessil::prompt
