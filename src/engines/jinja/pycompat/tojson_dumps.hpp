// The chat-template environment's `tojson` filter (internal): the text of
// Python's json.dumps(value, ensure_ascii=..., indent=..., separators=...,
// sort_keys=...), which is what chat tooling registers as `tojson`. The
// library's own environment keeps its argument-less filter (tojson.hpp).
#pragma once

#include <string>

#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

struct DumpsOptions {
  bool ensure_ascii = false;
  bool indented = false;      // indent given (not None)
  std::string indent;         // per level, when indented
  std::string item_separator = ", ";
  std::string key_separator = ": ";
  bool sort_keys = false;
};

// Reads the filter's arguments (each may be null: not given) as json.dumps
// reads them: indent an integer (that many blanks) or a string; separators
// a pair of strings; with an indent, the item separator defaults to ",".
DumpsOptions dumps_options(const Value* ensure_ascii, const Value* indent, const Value* separators,
                           const Value* sort_keys, int line);

// Appends the JSON text of `v`. Fails (RenderError) as json.dumps does for
// values JSON cannot express: undefined values, callables, namespaces, map
// keys that are lists or maps, and keys of different kinds with sort_keys.
void append_json_dumps(std::string& out, const Value& v, const DumpsOptions& options, int line);

}  // namespace tessil::jinja
