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
};

// Joins message parts (avoids chains of operator+ on temporaries).
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

[[noreturn]] inline void fail(std::string message, int line = 0) {
  throw RenderError{std::move(message), line};
}

}  // namespace tessil::jinja
