#include "engines/liquid/liquid.hpp"

#include "engines/liquid/runtime/json_convert.hpp"
#include "engines/liquid/syntax/parser.hpp"
#include "engines/liquid/runtime/renderer.hpp"

namespace tessil::liquid {

Result<std::string, Error> render(std::string_view source, const nlohmann::ordered_json& context) {
  auto ast = parse_template(source);
  if (!ast) {
    return unexpected(Error{"Liquid syntax error (line " + std::to_string(ast.error().line) + "): " + ast.error().message});
  }
  Value ctx;
  if (!context.is_null()) {
    if (!context.is_object()) return unexpected(Error{"Liquid error: the render context must be a JSON object"});
    auto converted = from_json(context);
    if (!converted) return unexpected(Error{"Liquid error: " + converted.error()});
    ctx = std::move(converted.value());
  }
  auto out = render_template(ast.value(), ctx);
  if (!out) {
    return unexpected(Error{"Liquid error (line " + std::to_string(out.error().line) + "): " + out.error().message});
  }
  return std::move(out.value());
}

}  // namespace tessil::liquid
