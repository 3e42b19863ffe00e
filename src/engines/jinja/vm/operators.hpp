// Python's operators on values as the interpreter applies them (internal):
// arithmetic, `in`, markup concatenation, indexing, attribute look-up and
// slices. Failures throw RenderError with Python's wording.
#pragma once

#include <string_view>

#include "engines/jinja/syntax/ast.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/value/value.hpp"

namespace tessil::jinja {

bool contains(const Value& container, const Value& item, int line);

Value binary_op(BinOp op, const Value& a, const Value& b, int line);
// a + b of two strings of which one at least is markup (from `safe` or
// `escape`): as Python's Markup adds, the other is escaped first, and the
// sum is markup. `~` makes plain text of both instead.
Value markup_add(const Value& a, const Value& b, int line);
Value negate(const Value& v, int line);

// obj[key] with Jinja2's fallback to attributes; undefined when missing.
Value get_item(const Value& obj, const Value& key, int line);
// obj.name with Jinja2's fallback to items; undefined when missing.
Value get_attr(const Value& obj, std::string_view name, int line);
// obj[start:stop:step] as Python slices a str, a list or a tuple; any other
// value is refused as Python refuses it (Jinja2 subscripts a slice without
// its lenient look-up). `folded`: a slice of literals, which Jinja2 works
// out through that look-up when it compiles a template (where it prints
// one, though not everywhere): any other value gives an undefined value.
Value slice(const Value& obj, const Value& start, const Value& stop, const Value& step, int line,
            bool folded = false);

}  // namespace tessil::jinja
