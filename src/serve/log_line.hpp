// What the request log may print of a request: text with every control
// byte and every byte outside printable ASCII escaped, so that a request
// can neither forge a log line nor write a terminal escape.
#pragma once

#include <string>
#include <string_view>

namespace tessil::serve {

// `\xHH` for bytes below 0x20, 0x7f and above, `\\` for the backslash.
std::string log_escaped(std::string_view text);

// "METHOD PATH STATUS" for the request log, the path as sent (not decoded)
// and without its query, both escaped.
std::string log_line(std::string_view method, std::string_view target, int status);

}  // namespace tessil::serve
