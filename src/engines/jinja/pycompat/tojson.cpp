// The library's tojson: compact JSON of a value with Python's separators.
#include "engines/jinja/pycompat/tojson.hpp"

#include "engines/jinja/internal/error.hpp"
#include "json/json_sink.hpp"
#include "json/json_text.hpp"

namespace tessil::jinja {
namespace {

// Raised for any kind JSON cannot hold, such as callables.
[[noreturn]] void unserializable(int line) { fail("cannot serialize to JSON", line); }

// JSON keys must be strings, so int, bool and float keys are written as quoted text, as Python's
// json does: True becomes "true", 1 becomes "1". Any other key kind fails.
void append_key(json::JsonSink& out, const Value& k, int line) {
  switch (k.kind()) {
    case Kind::String: out.string(k.as_string()); break;
    case Kind::Int:
      out.put('"');
      put_integer(out, k);
      out.put('"');
      break;
    case Kind::Bool: out.put(k.as_bool() ? "\"true\"" : "\"false\""); break;
    case Kind::Float: {
      // The buffer holds the longest float text write_python_float writes; its return value points
      // just past the last character.
      char f[json::kPythonFloatMax];
      out.string({f, static_cast<std::size_t>(json::write_python_float(f, k.as_float()) - f)});
      break;
    }
    default: unserializable(line);
  }
}

// Writes the Python-style spaced form directly (", " and ": " between
// items), the same text as add_json_spacing over the compact form, in one pass.
void append_spaced(json::JsonSink& out, const Value& v, int line) {
  switch (v.kind()) {
    // Undefined is written as null, like None.
    case Kind::Undefined:
    case Kind::None: out.put("null"); break;
    case Kind::Bool: out.put(v.as_bool() ? "true" : "false"); break;
    case Kind::Int: put_integer(out, v); break;
    case Kind::Float: out.python_float(v.as_float()); break;
    case Kind::String: out.string(v.as_string()); break;
    case Kind::List: {
      out.put('[');
      bool first = true;
      for (const Value& item : v.as_list().items) {
        // Separators come before every item but the first, so empty lists and maps come out as []
        // and {}.
        if (!first) out.put(", ");
        first = false;
        append_spaced(out, item, line);
      }
      out.put(']');
      break;
    }
    case Kind::Map: {
      out.put('{');
      bool first = true;
      for (const auto& [k, item] : v.as_map().entries) {
        if (!first) out.put(", ");
        first = false;
        append_key(out, k, line);
        out.put(": ");
        append_spaced(out, item, line);
      }
      out.put('}');
      break;
    }
    default: unserializable(line);
  }
}

}  // namespace

// Returns a fresh string. Failures throw from inside, before anything is returned.
std::string to_json(const Value& v, int line) {
  std::string out;
  append_json(out, v, line);
  return out;
}

void append_json(std::string& out, const Value& v, int line) {
  json::JsonSink sink(out);
  append_spaced(sink, v, line);
  // Flushed once the whole value is written, before `out` is used.
  sink.flush();
}

}  // namespace tessil::jinja
