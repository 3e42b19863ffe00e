// HTML character references as Python's html.unescape reads them (internal).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessil::jinja::html {

// The text of a named reference ("amp;", or "amp" for the few HTML5 allows
// without their ';'), when HTML5 defines it.
std::optional<std::string_view> named_entity(std::string_view name);

// html.unescape(s): named and numeric references replaced by their text.
std::string unescape(std::string_view s);

}  // namespace tessil::jinja::html
