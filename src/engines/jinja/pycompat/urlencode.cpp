// urlencode as Jinja2 writes it, on urllib's quote_from_bytes: the UTF-8
// bytes of str(value), letters, digits and "_.-~" kept, every other byte
// as %XX. A path keeps '/' as well; in a query string nothing else is kept
// and a blank becomes '+'.
#include "engines/jinja/pycompat/urlencode.hpp"

#include <string>
#include <string_view>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/internal/render_scope.hpp"

namespace tessil::jinja {
namespace {

bool always_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '~';
}

bool kept(char c, bool for_query) { return always_safe(c) || (c == '/' && !for_query) || (c == ' ' && for_query); }

void append_quoted(std::string& out, const Value& v, bool for_query, int line) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string owned = v.is_string() ? std::string() : to_str(v);
  const std::string_view s = v.is_string() ? v.as_string() : std::string_view(owned);
  // The size is known before the text is built: three bytes for each escaped one.
  std::size_t size = out.size() + s.size();
  for (const char c : s) size += kept(c, for_query) ? 0 : 2;
  limits::check_string(size, line);
  for (const char c : s) {
    if (!kept(c, for_query)) {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c == ' ' ? '+' : c);
    }
  }
}

// One (key, value) of a sequence: any value that iterates to two items.
void append_pair(std::string& out, const Value& pair, int line) {
  const Sequence seq = iterate(pair, line);
  const Sequence::View kv = seq.get();
  if (kv.size() != 2)
    fail(kv.size() < 2 ? "not enough values to unpack (expected 2, got " + std::to_string(kv.size()) + ")"
                       : "too many values to unpack (expected 2)",
         line);
  append_quoted(out, kv[0], true, line);
  out += '=';
  append_quoted(out, kv[1], true, line);
}

}  // namespace

Value urlencode(RenderScope& r, const Value& input, CallArgs& args, int line) {
  bind_args(args, {}, "urlencode", line);
  std::string out;
  switch (input.kind()) {
    case Kind::Map:
      for (const auto& [key, value] : input.as_map().entries) {
        if (!out.empty()) out += '&';
        append_quoted(out, key, true, line);
        out += '=';
        append_quoted(out, value, true, line);
      }
      break;
    case Kind::List:
    case Kind::Undefined:
    case Kind::Loop: {
      // Python iterates whatever is iterable: undefined as nothing. The
      // engine cannot iterate a loop object, which fails here.
      const Sequence seq = iterate(input, line);
      bool first = true;
      for (const Value& pair : seq.get()) {
        if (!first) out += '&';
        first = false;
        append_pair(out, pair, line);
      }
      break;
    }
    default: append_quoted(out, input, false, line);
  }
  r.charge(out.size(), line);
  return Value::string(std::move(out));
}

}  // namespace tessil::jinja
