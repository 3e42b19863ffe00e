// pprint as Jinja2 writes it: Python's pprint.pformat with its defaults
// (width 80, indent 1, dicts sorted by key). A value whose one-line repr
// fits in what is left of the line is written whole; a list, tuple, dict
// or string that does not fit is broken up, one item per line.
#include "engines/jinja/pycompat/pprint.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

constexpr long kWidth = 80;

// Python's order of two values, or nothing where comparing them raises
// TypeError. Only the kinds a dict key can have matter here.
std::optional<int> python_order(const Value& a, const Value& b, int line) {
  if (a.is_number() && b.is_number()) return compare(a, b, line);
  if (a.is_string() && b.is_string()) return compare(a, b, line);
  if (a.is(Kind::List) && b.is(Kind::List) && a.as_list().tuple && b.as_list().tuple) {
    // Tuples compare at their first unequal items.
    const auto& x = a.as_list().items;
    const auto& y = b.as_list().items;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
      if (!equals(x[i], y[i])) return python_order(x[i], y[i], line);
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  return std::nullopt;
}

// pprint's _safe_key: keys Python cannot compare are ordered by their
// type's name, which puts None before numbers, numbers before strings and
// strings before tuples. Two keys of one type that still cannot be
// compared keep their order (Python falls back to object ids there).
bool key_less(const Value& a, const Value& b, int line) {
  if (const std::optional<int> order = python_order(a, b, line)) return *order < 0;
  return type_name(a) < type_name(b);
}

// Python's str.__repr__, dispatched on by pprint; Markup has its own repr.
bool is_plain_string(const Value& v) { return v.is_string() && !v.is_markup(); }
// Lists and tuples with their built-in repr (a groupby group has its own).
bool is_plain_sequence(const Value& v) { return v.is(Kind::List) && !v.as_list().group; }

class Printer {
 public:
  Printer(RenderScope& r, std::string& out, int line) : r_(r), out_(out), line_(line) {}

  void format(const Value& v, long indent, long allowance, int level) {
    const bool breakable = is_plain_string(v) || is_plain_sequence(v) || v.is(Kind::Map);
    if (!breakable) {
      std::string rep;
      flat(rep, v, std::string::npos);
      put(rep);
      return;
    }
    std::string rep;
    if (fits(rep, v, kWidth - indent - allowance)) {
      put(rep);
      return;
    }
    if (v.is(Kind::Map)) {
      put("{");
      dict_items(v, indent, allowance + 1, level + 1);
      put("}");
    } else if (v.is(Kind::List)) {
      const ListObj& l = v.as_list();
      const std::string_view end = !l.tuple ? "]" : l.items.size() == 1 ? ",)" : ")";
      put(l.tuple ? "(" : "[");
      items(l, indent, allowance + static_cast<long>(end.size()), level + 1);
      put(end);
    } else {
      string_lines(v.as_string(), indent, allowance, level + 1);
    }
  }

 private:
  // Appends the one-line repr of `v` (dicts sorted) to `s`; stops, giving
  // false, once `s` would hold more than `budget` bytes.
  bool flat(std::string& s, const Value& v, std::size_t budget) {
    if (v.is_string()) {
      // A repr is never shorter than the text and its quotes.
      if (budget != std::string::npos && s.size() + v.as_string().size() + 2 > budget) return false;
      const std::size_t before = s.size();
      if (v.is_markup()) s += "Markup(";
      append_repr(s, v);
      if (v.is_markup()) s += ')';
      charge(s, before);
    } else if (is_plain_sequence(v)) {
      const ListObj& l = v.as_list();
      // Each item takes a character and all but the last ", " besides.
      if (budget != std::string::npos && s.size() + 3 * l.items.size() > budget) return false;
      s += l.tuple ? '(' : '[';
      for (std::size_t i = 0; i < l.items.size(); ++i) {
        if (i > 0) s += ", ";
        if (!flat(s, l.items[i], budget)) return false;
      }
      if (l.tuple && l.items.size() == 1) s += ',';
      s += l.tuple ? ')' : ']';
    } else if (v.is(Kind::Map)) {
      const MapObj& m = v.as_map();
      // "k: v, " for each entry: a map too long is refused before sorting it.
      if (budget != std::string::npos && s.size() + 6 * m.entries.size() > budget) return false;
      s += '{';
      bool first = true;
      for (const std::size_t i : sorted_keys(m)) {
        if (!first) s += ", ";
        first = false;
        if (!flat(s, m.entries[i].first, budget)) return false;
        s += ": ";
        if (!flat(s, m.entries[i].second, budget)) return false;
      }
      s += '}';
    } else {
      const std::size_t before = s.size();
      append_repr(s, v);
      charge(s, before);
    }
    return budget == std::string::npos || s.size() <= budget;
  }

  // Counts the bytes a repr added to `s` (its brackets are not worth it).
  void charge(const std::string& s, std::size_t before) {
    r_.charge(s.size() - before, line_);
    limits::check_string(s.size(), line_);
  }

  // Whether the repr of `v` is at most `width` characters; if so, it is in `rep`.
  bool fits(std::string& rep, const Value& v, long width) {
    if (width <= 0) return false;
    // A character takes at most 4 bytes: past that many the repr is too wide.
    if (!flat(rep, v, static_cast<std::size_t>(width) * 4)) return false;
    return rep.size() <= static_cast<std::size_t>(width) ||
           utf8::count_chars(rep) <= static_cast<std::size_t>(width);
  }

  std::vector<std::size_t> sorted_keys(const MapObj& m) {
    std::vector<std::size_t> order(m.entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    r_.charge(order.size() * sizeof(Value), line_);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return key_less(m.entries[a].first, m.entries[b].first, line_);
    });
    return order;
  }

  void items(const ListObj& l, long indent, long allowance, int level) {
    indent += 1;
    for (std::size_t i = 0; i < l.items.size(); ++i) {
      const bool last = i + 1 == l.items.size();
      if (i > 0) newline(",", indent);
      format(l.items[i], indent, last ? allowance : 1, level);
    }
  }

  void dict_items(const Value& v, long indent, long allowance, int level) {
    const MapObj& m = v.as_map();
    indent += 1;
    const std::vector<std::size_t> order = sorted_keys(m);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const bool last = i + 1 == order.size();
      if (i > 0) newline(",", indent);
      std::string key;
      flat(key, m.entries[order[i]].first, std::string::npos);
      put(key);
      put(": ");
      format(m.entries[order[i]].second, indent + static_cast<long>(utf8::count_chars(key)) + 2,
             last ? allowance : 1, level);
    }
  }

  // A string too long for its line: its lines, and lines still too long
  // cut after runs of white space, as adjacent literals (in parentheses at
  // the top level, where they would otherwise not read as one string).
  void string_lines(std::string_view s, long indent, long allowance, int level) {
    // The empty string has no lines, yet it is printed, however narrow the room.
    if (s.empty()) {
      put(repr(s));
      return;
    }
    if (level == 1) {
      indent += 1;
      allowance += 1;
    }
    std::vector<std::string> chunks;
    const std::vector<std::string_view> lines = text::splitlines(s, true);
    const long max_width = kWidth - indent;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const bool last_line = i + 1 == lines.size();
      std::string rep = repr(lines[i]);
      if (width(rep) <= max_width - (last_line ? allowance : 0)) {
        chunks.push_back(std::move(rep));
        continue;
      }
      const std::vector<std::string_view> parts = word_parts(lines[i]);
      std::size_t current = 0;  // bytes of lines[i] from `start` in the chunk being built
      std::size_t start = 0;
      for (std::size_t j = 0; j < parts.size(); ++j) {
        const long limit = max_width - (last_line && j + 1 == parts.size() ? allowance : 0);
        const std::string_view candidate = lines[i].substr(start, current + parts[j].size());
        if (width(repr(candidate)) > limit) {
          if (current > 0) chunks.push_back(repr(lines[i].substr(start, current)));
          start = static_cast<std::size_t>(parts[j].data() - lines[i].data());
          current = parts[j].size();
        } else {
          current = candidate.size();
        }
      }
      if (current > 0) chunks.push_back(repr(lines[i].substr(start, current)));
    }
    if (chunks.size() == 1) {
      put(chunks[0]);
      return;
    }
    if (level == 1) put("(");
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) newline("", indent);
      put(chunks[i]);
    }
    if (level == 1) put(")");
  }

  // re.findall(r'\S*\s*', line) without its final empty match.
  static std::vector<std::string_view> word_parts(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t begin = at;
      bool in_space = false;
      while (at < line.size()) {
        std::size_t next = at;
        const bool space = text::is_py_space(utf8::next_char(line, next));
        if (in_space && !space) break;
        in_space = in_space || space;
        at = next;
      }
      parts.push_back(line.substr(begin, at - begin));
    }
    return parts;
  }

  std::string repr(std::string_view s) {
    std::string out;
    append_repr(out, Value::borrowed(s));
    r_.charge(out.size(), line_);
    limits::check_string(out.size(), line_);
    return out;
  }

  static long width(std::string_view s) { return static_cast<long>(utf8::count_chars(s)); }

  void newline(std::string_view before, long indent) {
    put(before);
    put("\n");
    limits::check_string(out_.size() + static_cast<std::size_t>(indent), line_);
    r_.charge(static_cast<std::uint64_t>(indent), line_);
    out_.append(static_cast<std::size_t>(indent), ' ');
  }

  void put(std::string_view s) {
    limits::check_string(out_.size() + s.size(), line_);
    r_.charge(s.size(), line_);
    out_ += s;
  }

  RenderScope& r_;
  std::string& out_;
  int line_;
};

}  // namespace

void append_pformat(RenderScope& r, std::string& out, const Value& input, int line) {
  Printer(r, out, line).format(input, 0, 0, 0);
}

}  // namespace tessil::jinja
