// forceescape, striptags and xmlattr, as Jinja2 and markupsafe write them.
// Both environments escape nothing automatically, so what striptags and
// xmlattr return is plain text.
#include "engines/jinja/builtins/markup_filters.hpp"

#include <string>
#include <string_view>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/pycompat/html_entities.hpp"
#include "engines/jinja/vm/operators.hpp"
#include "engines/jinja/vm/renderer.hpp"
#include "engines/jinja/pycompat/text.hpp"

namespace tessil::jinja {
namespace {

Value finished(Renderer& r, std::string out, int line) {
  limits::check_string(out.size(), line);
  r.charge(out.size(), line);
  return Value::string(std::move(out));
}

// The size of `s` once escaped, known before the text is built.
std::size_t escaped_size(std::string_view s) {
  std::size_t n = s.size();
  for (const char c : s) {
    if (c == '<' || c == '>') n += 3;
    else if (c == '&' || c == '"' || c == '\'') n += 4;
  }
  return n;
}

void append_escaped_text(std::string& out, std::string_view s, int line) {
  limits::check_string(out.size() + escaped_size(s), line);
  out += text::escape_html(s);
}

// markupsafe's escape(): markup stays as it is, anything else is escaped.
void append_escaped(std::string& out, const Value& v, int line) {
  if (v.is_markup()) {
    limits::check_string(out.size() + v.as_string().size(), line);
    out.append(v.as_string());
  } else if (v.is_string()) {
    append_escaped_text(out, v.as_string(), line);
  } else {
    append_escaped_text(out, to_str(v), line);
  }
}

// The regular expression `open.*?close` removed wherever it matches: from
// each `open`, up to the first `close` after it. With no `close` after an
// `open`, none comes after any later one either: the rest stays.
std::string remove_spans(std::string_view s, std::string_view open, std::string_view close) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = s.find(open, i);
    const std::size_t end = start == std::string_view::npos ? start : s.find(close, start + open.size());
    if (end == std::string_view::npos) break;
    out.append(s.substr(i, start - i));
    i = end + close.size();
  }
  out.append(s.substr(i));
  return out;
}

// Python's re.ASCII \s, '/', '>' and '=' end an attribute's name.
bool bad_name_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '/' || c == '>' || c == '=';
}

}  // namespace

Value forceescape(Renderer& r, const Value& input, CallArgs& args, int line) {
  bind_args(args, {}, "forceescape", line);
  std::string out;
  if (input.is_string()) append_escaped_text(out, input.as_string(), line);
  else append_escaped_text(out, to_str(input), line);
  return finished(r, std::move(out), line).with_markup();
}

Value striptags(Renderer& r, const Value& input, CallArgs& args, int line) {
  bind_args(args, {}, "striptags", line);
  const std::string s = input.is_string() ? std::string(input.as_string()) : to_str(input);
  // Comments first: a tag inside one must not end it.
  const std::string bare = remove_spans(remove_spans(s, "<!--", "-->"), "<", ">");
  std::string joined;
  for (std::string_view word : text::split(bare, std::nullopt, -1, false)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  return finished(r, html::unescape(joined), line);
}

Value xmlattr(Renderer& r, const Value& input, CallArgs& args, int line) {
  const Bound b = bind_args(args, {"autospace"}, "xmlattr", line);
  const bool autospace = b[0] == nullptr || truthy(*b[0]);
  if (input.is_undefined()) fail_undefined(input, line);
  if (!input.is(Kind::Map)) fail("'" + std::string(type_name(input)) + "' object has no attribute 'items'", line);
  std::string out;
  for (const auto& [key, value] : input.as_map().entries) {
    if (value.is_none() || value.is_undefined()) continue;
    if (!key.is_string()) fail("expected string or bytes-like object, got '" + std::string(type_name(key)) + "'", line);
    for (const char c : key.as_string())
      if (bad_name_char(c)) {
        std::string message = "Invalid character in attribute name: ";
        append_repr(message, key);
        fail(message, line);
      }
    if (autospace || !out.empty()) out += ' ';
    append_escaped(out, key, line);
    out += "=\"";
    append_escaped(out, value, line);
    out += '"';
  }
  return finished(r, std::move(out), line);
}

}  // namespace tessil::jinja
