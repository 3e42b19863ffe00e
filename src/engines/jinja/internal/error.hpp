// Internal error signalling of the Jinja engine.
//
// Parsing and rendering report failures by throwing RenderError inside the
// engine; jinja.cpp catches it and returns it as a value, so nothing ever
// propagates past the public entry points.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tessil::jinja {

struct RenderError {
  std::string message;
  int line = 0;  // 0 when no source position applies
  // Where in the template's source the fault lies, when the lexer or the
  // parser knows it (the public error turns it into a column); else null.
  const char* at = nullptr;
};

// Joins message parts (avoids chains of operator+ on temporaries).
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

[[noreturn]] inline void fail(std::string message, int line = 0, const char* at = nullptr) {
  throw RenderError{std::move(message), line, at};
}

}  // namespace tessil::jinja
