// A parsed template (internal definition of jinja.hpp's Template).
//
// Owns its normalised source text, the syntax tree (in an arena), the
// constant values the tree refers to, and the symbol table: every name the
// template mentions is numbered at parse time, so lookups at render time
// compare integers, and context keys the template never mentions are never
// converted. Immutable after parsing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/jinja/ast.hpp"
#include "engines/jinja/value.hpp"

namespace tessil::jinja {

class Template {
 public:
  std::string name;
  std::string source;  // newlines normalised to "\n", trailing one dropped
  Arena arena;
  Body root;
  std::vector<Value> constants;
  std::vector<std::string_view> symbol_names;  // by symbol number
  std::unordered_map<std::string_view, std::uint32_t> symbols;

  // Numbers of the names the interpreter binds itself.
  std::uint32_t loop_symbol = 0;
  std::uint32_t varargs_symbol = 0;
  std::uint32_t kwargs_symbol = 0;
  std::uint32_t caller_symbol = 0;

  std::uint32_t symbol(std::string_view name) {
    // Look first: emplace would build (and drop) a node for every repeat.
    if (auto it = symbols.find(name); it != symbols.end()) return it->second;
    const auto number = static_cast<std::uint32_t>(symbol_names.size());
    symbols.emplace(name, number);
    symbol_names.push_back(name);
    return number;
  }
};

}  // namespace tessil::jinja
