#include "engines/jinja/runtime/tojson.hpp"

#include "engines/jinja/internal/error.hpp"
#include "json/json_text.hpp"

namespace tessil::jinja {
namespace {

[[noreturn]] void unserializable(int line) { fail("cannot serialize to JSON", line); }

void append_key(std::string& out, const Value& k, int line) {
  switch (k.kind()) {
    case Kind::String: json::append_json_string(out, k.as_string()); break;
    case Kind::Int:
      out += '"';
      append_integer(out, k);
      out += '"';
      break;
    case Kind::Bool: out += k.as_bool() ? "\"true\"" : "\"false\""; break;
    case Kind::Float: {
      std::string f;
      json::append_python_float(f, k.as_float());
      json::append_json_string(out, f);
      break;
    }
    default: unserializable(line);
  }
}

// Writes the Python-style spaced form directly (", " and ": " between
// items), the same text as add_json_spacing over the compact form, in one pass.
void append_spaced(std::string& out, const Value& v, int line) {
  switch (v.kind()) {
    case Kind::Undefined:
    case Kind::None: out += "null"; break;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Kind::Int: append_integer(out, v); break;
    case Kind::Float: json::append_python_float(out, v.as_float()); break;
    case Kind::String: json::append_json_string(out, v.as_string()); break;
    case Kind::List: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.as_list().items) {
        if (!first) out += ", ";
        first = false;
        append_spaced(out, item, line);
      }
      out.push_back(']');
      break;
    }
    case Kind::Map: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, item] : v.as_map().entries) {
        if (!first) out += ", ";
        first = false;
        append_key(out, k, line);
        out += ": ";
        append_spaced(out, item, line);
      }
      out.push_back('}');
      break;
    }
    default: unserializable(line);
  }
}

}  // namespace

std::string to_json(const Value& v, int line) {
  std::string out;
  // Containers in prompts (tool schemas, documents) serialise to hundreds
  // of bytes: start there rather than growing through the smallest sizes.
  if (v.is(Kind::List) || v.is(Kind::Map)) out.reserve(256);
  append_spaced(out, v, line);
  return out;
}

void append_json(std::string& out, const Value& v, int line) { append_spaced(out, v, line); }

}  // namespace tessil::jinja
