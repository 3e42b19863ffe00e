// liquid::render, the engine's one entry: parse, context from JSON, render; every failure becomes one Error.
#include "engines/liquid/liquid.hpp"

#include "engines/liquid/runtime/json_convert.hpp"
#include "engines/liquid/syntax/parser.hpp"
#include "engines/liquid/runtime/renderer.hpp"

namespace tessil::liquid {

Result<std::string, Error> render(std::string_view source, const nlohmann::ordered_json& context,
                                  std::string_view name, const Limits& limits) {
  auto ast = parse_template(source);
  if (!ast) {
    const SyntaxError& e = ast.error();
    return unexpected(Error{"Liquid syntax error (line " + std::to_string(e.line) + "): " + e.message, e.line,
                            e.column, std::string(name)});
  }
  Value ctx;
  // A null context leaves ctx default-constructed, so the template renders against an empty set of
  // top-level variables.
  if (!context.is_null()) {
    if (!context.is_object())
      return unexpected(Error{"Liquid error: the render context must be a JSON object", 0, 0, std::string(name)});
    // The object is converted once, up front; the converter's own message is prefixed and returned
    // when it fails.
    auto converted = from_json(context);
    if (!converted) return unexpected(Error{"Liquid error: " + converted.error(), 0, 0, std::string(name)});
    ctx = std::move(converted.value());
  }
  auto out = render_template(ast.value(), ctx, limits);
  if (!out) {
    const RenderError& e = out.error();
    return unexpected(Error{"Liquid error (line " + std::to_string(e.line) + "): " + e.message, e.line, 0,
                            std::string(name)});
  }
  return std::move(out.value());
}

}  // namespace tessil::liquid
