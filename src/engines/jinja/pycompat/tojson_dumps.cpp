// Python's json.dumps of a value, with its options, for the chat-template tojson.
#include "engines/jinja/pycompat/tojson_dumps.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/value/objects.hpp"
#include "engines/jinja/value/operations.hpp"
#include "json/json_sink.hpp"
#include "json/json_text.hpp"
#include "json/plain_run.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

// Fails with the wording of Python's TypeError from json.dumps. An undefined value is named
// "Undefined" rather than by type_name.
[[noreturn]] void not_serializable(const Value& v, int line) {
  fail(cat({"Object of type ", v.is_undefined() ? "Undefined" : type_name(v), " is not JSON serializable"}), line);
}

// json.dumps with ensure_ascii: everything outside ' '..'~' escaped, and
// characters beyond the BMP as a surrogate pair.
void append_ascii_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex4 = [&](unsigned u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
  };
  out.push_back('"');
  const auto* const base = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    // The bytes before `stop` need no escaping and are appended in one piece. The rest of the loop
    // then handles the single character that ended the run.
    const std::size_t stop =
        static_cast<std::size_t>(json::run_end<json::RunStop::OutsideAscii>(base + i, base + text.size()) - base);
    out.append(text.data() + i, stop - i);
    i = stop;
    // The run reached the end of the text, so nothing is left to escape.
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      default: break;
    }
    // Any other control character or non-ASCII character is decoded to a code point. next_char
    // moves `i` past its bytes, which is how the loop advances here.
    const char32_t cp = utf8::next_char(text, i);
    if (cp >= 0x10000) {
      const unsigned v = static_cast<unsigned>(cp) - 0x10000;
      hex4(0xD800 + (v >> 10));
      hex4(0xDC00 + (v & 0x3FF));
    } else {
      hex4(static_cast<unsigned>(cp));
    }
  }
  out.push_back('"');
}

class Dumper {
 public:
  // `out_` and `sink_` write into the same string. Text written through `sink_` may not reach
  // `out_` until it is flushed.
  Dumper(std::string& out, const DumpsOptions& o, int line) : out_(out), sink_(out), o_(o), line_(line) {}

  // `level` is the nesting depth of `v`. It is used only to indent the lines of nested containers.
  void value(const Value& v, int level) {
    switch (v.kind()) {
      case Kind::None: sink_.put("null"); break;
      case Kind::Bool: sink_.put(v.as_bool() ? "true" : "false"); break;
      case Kind::Int: put_integer(sink_, v); break;
      case Kind::Float: float_text(v.as_float()); break;
      case Kind::String: string(v.as_string()); break;
      case Kind::List: list(v, level); break;
      case Kind::Map: map(v, level); break;
      // Undefined values, callables and namespaces cannot be written as JSON.
      default: not_serializable(v, line_);
    }
  }

  // Must follow value(). Without it, text still buffered in the sink would be missing from `out`.
  void finish() { sink_.flush(); }

 private:
  // json.dumps spells the non-finite values as JavaScript does.
  void float_text(double d) {
    // json.dumps writes the non-finite floats as JavaScript spells them, so this output is not
    // strict JSON.
    if (std::isnan(d)) sink_.put("NaN");
    else if (std::isinf(d)) sink_.put(d > 0 ? "Infinity" : "-Infinity");
    else sink_.python_float(d);
  }
  void string(std::string_view s) {
    if (o_.ensure_ascii) {
      // The escaped string goes straight into `out_`. Flushing first keeps it after whatever the
      // sink still holds.
      sink_.flush();
      append_ascii_string(out_, s);
    } else {
      sink_.string(s);
    }
  }
  // A newline, then the indent string repeated `level` times. For example, indent "  " at level 2
  // gives a newline and four blanks.
  void newline(int level) {
    sink_.put('\n');
    for (int i = 0; i < level; ++i) sink_.put(o_.indent);
  }
  // A list or an object between its `brackets` ("[]" or "{}"): `items(next)`
  // writes the items, calling next() before each for the separator and
  // indentation.
  template <class Items>
  void container(std::string_view brackets, bool empty, int level, Items items) {
    // An empty list or map stays "[]" or "{}" even when indented, as json.dumps writes it.
    if (empty) {
      sink_.put(brackets);
      return;
    }
    sink_.put(brackets[0]);
    bool first = true;
    items([&] {
      // The separator comes before every item except the first. With an indent it defaults to ",",
      // so no blank is left before the newline.
      if (!first) sink_.put(o_.item_separator);
      first = false;
      if (o_.indented) newline(level + 1);
    });
    // The closing bracket goes on its own line, at the container's own level.
    if (o_.indented) newline(level);
    sink_.put(brackets[1]);
  }
  void list(const Value& v, int level) {
    const auto& items = v.as_list().items;
    container("[]", items.empty(), level, [&](auto next) {
      for (const Value& item : items) {
        next();
        value(item, level + 1);
      }
    });
  }
  // Keys as json.dumps writes them: strings as they are, numbers and
  // booleans and None as their JSON text.
  void key(const Value& k) {
    switch (k.kind()) {
      case Kind::String: string(k.as_string()); break;
      case Kind::None: sink_.put("\"null\""); break;
      case Kind::Bool: sink_.put(k.as_bool() ? "\"true\"" : "\"false\""); break;
      case Kind::Int:
        sink_.put('"');
        // is_big marks an integer beyond the signed range, so it is written as unsigned.
        if (k.is_big()) sink_.integer(k.as_uint());
        else sink_.integer(k.as_int());
        sink_.put('"');
        break;
      case Kind::Float: {
        sink_.put('"');
        // A float key becomes its JSON text in quotes: 1.5 becomes "1.5", a NaN becomes "NaN".
        float_text(k.as_float());
        sink_.put('"');
        break;
      }
      default: fail(cat({"keys must be str, int, float, bool or None, not ", type_name(k)}), line_);
    }
  }
  void map(const Value& v, int level) {
    const auto& entries = v.as_map().entries;
    container("{}", entries.empty(), level, [&](auto next) {
      auto entry = [&](const std::pair<Value, Value>& e) {
        next();
        key(e.first);
        sink_.put(o_.key_separator);
        value(e.second, level + 1);
      };
      if (o_.sort_keys) {
        // Pointers to the entries are sorted, so the map itself is neither copied nor reordered.
        std::vector<const std::pair<Value, Value>*> order;
        order.reserve(entries.size());
        for (const auto& e : entries) order.push_back(&e);
        // Python sorts the keys themselves: mixed kinds fail as its `<` does.
        std::stable_sort(order.begin(), order.end(),
                         [&](const auto* a, const auto* b) { return compare(a->first, b->first, line_) < 0; });
        for (const auto* e : order) entry(*e);
      } else {
        // In insertion order: no order to build (a map per dumped object).
        for (const auto& e : entries) entry(e);
      }
    });
  }

  std::string& out_;
  json::JsonSink sink_;
  const DumpsOptions& o_;
  int line_;
};

}  // namespace

DumpsOptions dumps_options(const Value* ensure_ascii, const Value* indent, const Value* separators,
                           const Value* sort_keys, int line) {
  DumpsOptions o;
  if (ensure_ascii) o.ensure_ascii = truthy(*ensure_ascii);
  if (sort_keys) o.sort_keys = truthy(*sort_keys);
  if (indent && !indent->is_none()) {
    // Any indent other than None turns on newlines, even 0 or an empty string.
    o.indented = true;
    // An integer indent is clamped to 0..1000 blanks, so a negative one gives newlines with no
    // blanks. Any other kind fails.
    if (indent->is_string()) o.indent = std::string(indent->as_string());
    else if (indent->is_integral()) o.indent.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(indent->as_int(), 0, 1000)), ' ');
    else fail(cat({"indent must be an integer or a string, not ", type_name(*indent)}), line);
    // assign(count, char): GCC 12 reports a false -Wrestrict overlap for
    // operator=(const char*) once this is inlined at -O3.
    o.item_separator.assign(1, ',');
  }
  // Only a list of exactly two strings is accepted. When given, it overrides the "," default that
  // an indent sets.
  if (separators && !separators->is_none()) {
    if (!separators->is(Kind::List) || separators->as_list().items.size() != 2 ||
        !separators->as_list().items[0].is_string() || !separators->as_list().items[1].is_string())
      fail("separators must be a pair of strings", line);
    o.item_separator = std::string(separators->as_list().items[0].as_string());
    o.key_separator = std::string(separators->as_list().items[1].as_string());
  }
  return o;
}

// The Dumper writes into `out` after any text already there. finish() flushes the sink before
// returning.
void append_json_dumps(std::string& out, const Value& v, const DumpsOptions& options, int line) {
  Dumper dumper(out, options, line);
  dumper.value(v, 0);
  dumper.finish();
}

}  // namespace tessil::jinja
