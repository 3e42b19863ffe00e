// str.format inside Jinja2's sandbox is string.Formatter.vformat: fields
// parsed as CPython's _string.formatter_parser parses them, numbered as
// string.py numbers them (its two switches between automatic and manual
// numbering fail with the same message, and only a field name of digits
// alone counts as manual), attributes and items looked up through the
// sandbox's getattr and getitem (the engine's own look-ups), and nested
// fields in specs expanded two levels deep.
#include "engines/jinja/pycompat/str_format.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/pycompat/format_spec.hpp"
#include "engines/jinja/value/call_args.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

constexpr const char* kSwitchedNumbering =
    "cannot switch from manual field specification to automatic field numbering";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A field name part that is an integer: an index, not a name. Python reads
// the digits one by one and fails as soon as they pass PY_SSIZE_T_MAX.
bool parse_index(std::string_view s, std::int64_t& index, int line) {
  if (s.empty()) return false;
  std::int64_t acc = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    const std::int64_t digit = c - '0';
    if (acc > (INT64_MAX - digit) / 10) fail("Too many decimal digits in format string", line);
    acc = acc * 10 + digit;
  }
  index = acc;
  return true;
}

class StrFormatter {
 public:
  StrFormatter(const Value& format, const CallArgs& args, bool map, const FieldLookups& lookups, int line)
      : format_(format.as_string()), args_(args), lookups_(lookups), line_(line), markup_(format.is_markup()) {
    if (!map) return;
    if (!args.keywords.empty()) fail("format_map() takes no keyword arguments", line);
    if (args.positional.size() != 1)
      fail("format_map() takes exactly one argument (" + std::to_string(args.positional.size()) + " given)", line);
    mapping_ = &args.positional[0];
  }

  Value run() {
    std::string out;
    // Most results are the format's text and a few short values: one
    // allocation instead of the first few doublings.
    out.reserve(format_.size() + 64);
    expand(out, format_, 2);
    Value result = Value::string(std::move(out));
    return markup_ ? result.with_markup() : result;
  }

 private:
  // Appends `f` with its fields replaced. Specs are expanded with one
  // level less: a field nested in a nested spec fails.
  void expand(std::string& out, std::string_view f, int depth) {
    if (depth < 0) fail("Max string recursion exceeded", line_);
    std::size_t pos = 0;
    while (pos < f.size()) {
      // A plain loop: find_first_of would call memchr at every character.
      std::size_t brace = pos;
      while (brace < f.size() && f[brace] != '{' && f[brace] != '}') ++brace;
      out.append(f.substr(pos, brace - pos));
      if (brace == f.size()) break;
      const bool doubled = brace + 1 < f.size() && f[brace + 1] == f[brace];
      if (f[brace] == '}' && !doubled) fail("Single '}' encountered in format string", line_);
      if (brace + 1 == f.size()) fail("Single '{' encountered in format string", line_);
      if (doubled) {
        out.push_back(f[brace]);
        pos = brace + 2;
        continue;
      }
      pos = brace + 1;
      replace_field(out, f, pos, depth);
      limits::check_string(out.size(), line_);
    }
  }

  // The field after a '{' at `pos`: name, then "!conversion", then
  // ":spec" whose braces nest; `pos` ends past its closing '}'.
  void replace_field(std::string& out, std::string_view f, std::size_t& pos, int depth) {
    const std::size_t name_start = pos;
    char c = 0;
    while (pos < f.size()) {
      c = f[pos++];
      if (c == '{') fail("unexpected '{' in field name", line_);
      // An item key may hold any character but ']'.
      if (c == '[') {
        while (pos < f.size() && f[pos] != ']') ++pos;
        continue;
      }
      if (c == '}' || c == ':' || c == '!') break;
    }
    if (c != '}' && c != ':' && c != '!') fail("expected '}' before end of string", line_);
    const std::string_view name = f.substr(name_start, pos - 1 - name_start);
    char32_t conversion = 0;
    std::string_view spec;
    bool spec_follows = c == ':';
    if (c == '!') {
      if (pos >= f.size()) fail("end of string while looking for conversion specifier", line_);
      conversion = utf8::next_char(f, pos);
      spec_follows = true;
      if (pos < f.size()) {
        const char after = f[pos++];
        if (after == '}') spec_follows = false;
        else if (after != ':') fail("expected ':' after conversion specifier", line_);
      }
    }
    if (spec_follows) {
      const std::size_t spec_start = pos;
      int open = 1;
      while (open > 0 && pos < f.size()) {
        if (f[pos] == '{') ++open;
        else if (f[pos] == '}') --open;
        ++pos;
      }
      if (open > 0) fail("unmatched '{' in format spec", line_);
      spec = f.substr(spec_start, pos - 1 - spec_start);
    }
    std::size_t first_end = 0;
    const Value& first = first_value(name, first_end);
    if (conversion == 0 && first_end == name.size()) return append_field(out, first, spec, depth);
    Value value = lookup_rest(first, name.substr(first_end));
    if (conversion != 0) value = convert(value, conversion);
    append_field(out, value, spec, depth);
  }

  // format(value, spec), the spec expanded first.
  void append_field(std::string& out, const Value& value, std::string_view spec, int depth) {
    if (spec.empty()) {
      // Python expands the empty spec too: one level too deep, it fails.
      if (depth == 0) fail("Max string recursion exceeded", line_);
      return append_formatted_field(out, value, {});
    }
    std::string expanded;
    expand(expanded, spec, depth - 1);
    // The spec may hold an argument's text: copying it is work.
    RenderScope::charge_active(expanded.size(), line_);
    append_formatted_field(out, value, expanded);
  }

  // The argument a field name starts with (up to its first '.' or '['),
  // numbered automatically when the name is empty; `end` is where the
  // rest of the name starts.
  const Value& first_value(std::string_view name, std::size_t& end) {
    while (end < name.size() && name[end] != '.' && name[end] != '[') ++end;
    if (name.empty()) {
      if (auto_index_ < 0) fail(kSwitchedNumbering, line_);
      return positional(auto_index_++);
    }
    if (all_digits(name)) {
      if (auto_index_ > 0) fail(kSwitchedNumbering, line_);
      auto_index_ = -1;
    }
    const std::string_view first = name.substr(0, end);
    std::int64_t index = 0;
    return parse_index(first, index, line_) ? positional(index) : keyword(first);
  }

  // Each ".attribute" and "[item]" of the rest of a field name, with
  // Jinja2's look-ups: a missing one is undefined.
  Value lookup_rest(const Value& first, std::string_view rest) {
    Value obj = first;
    std::size_t p = 0;
    while (p < rest.size()) {
      const char kind = rest[p++];
      const std::size_t start = p;
      if (kind == '.') {
        while (p < rest.size() && rest[p] != '.' && rest[p] != '[') ++p;
        const std::string_view attr = rest.substr(start, p - start);
        if (attr.empty()) fail("Empty attribute in format string", line_);
        obj = lookups_.attr(obj, attr, line_);
      } else if (kind == '[') {
        while (p < rest.size() && rest[p] != ']') ++p;
        if (p >= rest.size()) fail("Missing ']' in format string", line_);
        const std::string_view key = rest.substr(start, p - start);
        ++p;
        std::int64_t index = 0;
        const bool is_index = parse_index(key, index, line_);
        if (key.empty()) fail("Empty attribute in format string", line_);
        obj = lookups_.item(obj, is_index ? Value::integer(index) : Value::borrowed(key), line_);
      } else {
        fail("Only '.' or '[' may follow ']' in format field specifier", line_);
      }
    }
    return obj;
  }

  const Value& positional(std::int64_t index) {
    if (mapping_ != nullptr || index >= static_cast<std::int64_t>(args_.positional.size()))
      fail("tuple index out of range", line_);
    return args_.positional[static_cast<std::size_t>(index)];
  }

  [[noreturn]] void fail_key(std::string_view name) {
    std::string message = "KeyError: ";
    append_repr(message, Value::borrowed(name));
    fail(message, line_);
  }

  // kwargs[name]: the keyword arguments, or format_map's mapping (any
  // value, subscripted as Python subscripts it).
  const Value& keyword(std::string_view name) {
    if (mapping_ == nullptr) {
      const Value* found = nullptr;
      for (const auto& [k, v] : args_.keywords)
        if (k == name) found = &v;
      if (found == nullptr) fail_key(name);
      return *found;
    }
    const Value& m = *mapping_;
    switch (m.kind()) {
      case Kind::Map:
        if (const Value* v = m.as_map().find(name)) return *v;
        fail_key(name);
      case Kind::Undefined: fail_undefined(m, line_);
      case Kind::List: fail(std::string(type_name(m)) + " indices must be integers or slices, not str", line_);
      case Kind::String: fail("string indices must be integers, not 'str'", line_);
      default: fail("'" + std::string(type_name(m)) + "' object is not subscriptable", line_);
    }
  }

  // !s, !r and !a: str(), repr() and ascii(); the repr of markup reads
  // Markup('...').
  Value convert(const Value& v, char32_t conversion) {
    std::string t;
    if (conversion == 's') {
      append_str(t, v);
    } else if (conversion == 'r' || conversion == 'a') {
      const bool markup = v.is_string() && v.is_markup();
      if (markup) t += "Markup(";
      append_repr(t, v);
      if (markup) t += ")";
      if (conversion == 'a') t = text::ascii_escape(t);
    } else {
      std::string message = "Unknown conversion specifier ";
      utf8::append_char(message, conversion);
      fail(message, line_);
    }
    limits::check_string(t.size(), line_);
    RenderScope::charge_active(t.size(), line_);
    return Value::string(std::move(t));
  }

  // format(value, spec); a markup format escapes the result, except for
  // markup itself, which takes no spec.
  void append_formatted_field(std::string& out, const Value& v, std::string_view spec) {
    if (!markup_) return append_formatted(out, v, spec, line_);
    if (v.is_string() && v.is_markup()) {
      if (!spec.empty()) fail("Unsupported format specification for Markup.", line_);
      out.append(v.as_string());
      return;
    }
    std::string t;
    append_formatted(t, v, spec, line_);
    out += text::escape_html(t);
  }

  std::string_view format_;
  const CallArgs& args_;
  const FieldLookups& lookups_;
  int line_;
  bool markup_;
  const Value* mapping_ = nullptr;  // format_map's argument
  // The next automatic field number; -1 once a field is numbered by hand.
  std::int64_t auto_index_ = 0;
};

}  // namespace

Value str_format(const Value& format, const CallArgs& args, bool map, const FieldLookups& lookups, int line) {
  return StrFormatter(format, args, map, lookups, line).run();
}

}  // namespace tessil::jinja
