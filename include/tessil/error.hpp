// TessilError: the error value of every fallible operation of the library.
//
// A kind (with a stable numeric code, part of the C interface) and the text of
// whatever failed. Hosts show `display()`; the bare `message` is the payload.
// A template engine's error also gives where in the template it happened as
// data (`position`), so that hosts need not read it out of the text.
// Header-only, so that every component can return it without linking the
// renderer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tessil {

// GCC 12 takes the scoped enumerator `ErrorKind::Json` for a shadow of the
// type alias `tessil::Json` (chat.hpp) under -Wshadow; it never is one, and
// consumers building with -Wshadow -Werror must not fail on our header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
enum class ErrorKind : std::uint8_t {
  Unknown = 0,
  Json = 1,         // the JSON reader's or writer's error (also option reading)
  Liquid = 2,       // the Liquid engine's parse or render error
  Jinja = 3,        // the Jinja engine's parse or render error
  Validation = 4,   // a request that breaks a rendering rule
  VisionParse = 5,  // vision output that cannot be parsed
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Where in a template an engine's error applies.
struct TemplatePosition {
  int line = 0;      // from 1; 0 when no line applies
  int column = 0;    // in characters, from 1; 0 when unknown
  std::string name;  // the template's name; empty when the engine named none

  bool operator==(const TemplatePosition&) const = default;
};

struct TessilError {
  ErrorKind kind = ErrorKind::Unknown;
  std::string message;  // the payload; empty for Unknown
  // Liquid and Jinja errors only; the message names the same line (as
  // "(line N)") where one applies.
  TemplatePosition position;

  static TessilError json(std::string m) { return {ErrorKind::Json, std::move(m), {}}; }
  static TessilError liquid(std::string m, TemplatePosition at = {}) {
    return {ErrorKind::Liquid, std::move(m), std::move(at)};
  }
  static TessilError jinja(std::string m, TemplatePosition at = {}) {
    return {ErrorKind::Jinja, std::move(m), std::move(at)};
  }
  static TessilError validation(std::string m) { return {ErrorKind::Validation, std::move(m), {}}; }
  static TessilError vision_parse(std::string m) { return {ErrorKind::VisionParse, std::move(m), {}}; }

  std::uint32_t code() const noexcept { return static_cast<std::uint32_t>(kind); }

  // The text hosts show. Liquid and Jinja share one prefix for parse and
  // render failures alike.
  std::string display() const {
    std::string_view prefix;
    switch (kind) {
      case ErrorKind::Unknown: return "unknown tessil error";
      case ErrorKind::Json: prefix = "JSON serialization error: "; break;
      case ErrorKind::Liquid:
      case ErrorKind::Jinja: prefix = "Template parsing error: "; break;
      case ErrorKind::Validation: prefix = "Template validation error: "; break;
      case ErrorKind::VisionParse: prefix = "Vision generation parse error: "; break;
      default: return "unknown tessil error";
    }
    std::string out(prefix);
    out += message;
    return out;
  }

  bool operator==(const TessilError&) const = default;
};

}  // namespace tessil
