// Python's format-spec mini-language,
// [[fill]align][sign][z][#][0][width][grouping][.precision][type], parsed
// and laid out as CPython 3.11 does for str, int and float (its
// formatter_unicode.c and the float text of pystrtod.c), with the same
// messages; object.__format__ for every other value.
#include "engines/jinja/pycompat/format_spec.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

struct Spec {
  char32_t fill = ' ';
  char32_t align = 0;
  char sign = 0;          // '+', '-', ' ' or none
  bool no_neg_0 = false;  // 'z'
  bool alt = false;       // '#'
  std::int64_t width = -1;
  std::int64_t precision = -1;
  char grouping = 0;  // ',' or '_'
  int group_size = 3;
  char32_t type = 0;
};

// A character as Python's messages quote it: itself when printable
// ASCII, otherwise "\x" and its hexadecimal code.
std::string shown(char32_t c) {
  if (c > 32 && c < 128) return std::string(1, static_cast<char>(c));
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x%x", static_cast<unsigned>(c));
  return buf;
}

[[noreturn]] void fail_unknown_type(char32_t type, std::string_view type_name, int line) {
  fail("Unknown format code '" + shown(type) + "' for object of type '" + std::string(type_name) + "'", line);
}

// A run of decimal digits at `pos`, if any; Python refuses one past
// PY_SSIZE_T_MAX.
bool read_integer(const std::u32string& s, std::size_t& pos, std::int64_t& value, int line) {
  const std::size_t start = pos;
  std::int64_t acc = 0;
  for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
    const auto digit = static_cast<std::int64_t>(s[pos] - '0');
    if (acc > (INT64_MAX - digit) / 10) fail("Too many decimal digits in format string", line);
    acc = acc * 10 + digit;
  }
  if (pos == start) return false;
  value = acc;
  return true;
}

bool is_align(char32_t c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

Spec parse_spec(std::string_view text, char32_t default_type, char32_t default_align, std::string_view type_name,
                int line) {
  std::u32string s;
  for (std::size_t i = 0; i < text.size();) s.push_back(utf8::next_char(text, i));
  Spec spec;
  spec.align = default_align;
  spec.type = default_type;
  std::size_t pos = 0;
  bool fill_given = false;
  bool align_given = false;
  if (s.size() >= 2 && is_align(s[1])) {
    spec.fill = s[0];
    spec.align = s[1];
    fill_given = align_given = true;
    pos = 2;
  } else if (!s.empty() && is_align(s[0])) {
    spec.align = s[0];
    align_given = true;
    pos = 1;
  }
  auto next_is = [&](char32_t c) { return pos < s.size() && s[pos] == c; };
  if (next_is('+') || next_is('-') || next_is(' ')) spec.sign = static_cast<char>(s[pos++]);
  if (next_is('z')) spec.no_neg_0 = true, ++pos;
  if (next_is('#')) spec.alt = true, ++pos;
  // A '0' before the width pads numbers with zeros after their sign;
  // strings keep their own alignment.
  if (!fill_given && next_is('0')) {
    spec.fill = '0';
    if (!align_given && default_align == '>') spec.align = '=';
    ++pos;
  }
  read_integer(s, pos, spec.width, line);
  if (next_is(',')) spec.grouping = ',', ++pos;
  if (next_is('_')) {
    if (spec.grouping != 0) fail("Cannot specify both ',' and '_'.", line);
    spec.grouping = '_';
    ++pos;
  }
  if (next_is(',') && spec.grouping == '_') fail("Cannot specify both ',' and '_'.", line);
  if (next_is('.')) {
    ++pos;
    if (!read_integer(s, pos, spec.precision, line)) fail("Format specifier missing precision", line);
  }
  if (s.size() - pos > 1)
    fail("Invalid format specifier '" + std::string(text) + "' for object of type '" + std::string(type_name) + "'",
         line);
  if (s.size() - pos == 1) spec.type = s[pos];
  if (spec.grouping != 0) {
    switch (spec.type) {
      case 'd': case 'e': case 'f': case 'g': case 'E': case 'G': case '%': case 'F': case 0: break;
      case 'b': case 'o': case 'x': case 'X':
        // '_' groups binary, octal and hexadecimal digits by four.
        if (spec.grouping == '_') {
          spec.group_size = 4;
          break;
        }
        [[fallthrough]];
      default: fail(std::string("Cannot specify '") + spec.grouping + "' with '" + shown(spec.type) + "'.", line);
    }
  }
  // Every result is at least `width` characters: a width the output
  // cannot hold fails before anything is built.
  if (spec.width > 0) limits::check_string(static_cast<std::size_t>(spec.width), line);
  return spec;
}

void append_fill(std::string& out, char32_t fill, std::int64_t n, int line) {
  if (n <= 0) return;
  std::string one;
  utf8::append_char(one, fill);
  limits::check_string(out.size() + static_cast<std::size_t>(n) * one.size(), line);
  if (one.size() == 1) {
    out.append(static_cast<std::size_t>(n), one[0]);
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) out += one;
}

void format_string(std::string& out, std::string_view s, const Spec& spec, int line) {
  if (spec.sign != 0)
    fail(spec.sign == ' ' ? "Space not allowed in string format specifier" : "Sign not allowed in string format specifier",
         line);
  if (spec.no_neg_0) fail("Negative zero coercion (z) not allowed in string format specifier", line);
  if (spec.alt) fail("Alternate form (#) not allowed in string format specifier", line);
  if (spec.align == '=') fail("'=' alignment not allowed in string format specifier", line);
  std::int64_t len = 0;
  std::size_t end = s.size();
  if (spec.width >= 0 || spec.precision >= 0) {
    // Counting the characters of a long argument is work.
    RenderScope::charge_active(s.size(), line);
    len = static_cast<std::int64_t>(utf8::count_chars(s));
    if (spec.precision >= 0 && len > spec.precision) {
      len = spec.precision;
      end = text::byte_offset(s, static_cast<std::size_t>(len));
    }
  }
  const std::int64_t padding = std::max<std::int64_t>(spec.width - len, 0);
  const std::int64_t left = spec.align == '>' ? padding : spec.align == '^' ? padding / 2 : 0;
  append_fill(out, spec.fill, left, line);
  limits::check_string(out.size() + end, line);
  out.append(s.substr(0, end));
  append_fill(out, spec.fill, padding - left, line);
}

// The integer digits with a separator every `group` digits from the
// right (none when group is 0), zero-padded to `min_width` characters
// the way CPython's _PyUnicode_InsertThousandsGrouping pads: zeros are
// grouped too, and a separator never starts the result.
std::string group_digits(std::string_view digits, std::int64_t min_width, int group, char sep) {
  std::string reversed;
  auto remaining = static_cast<std::int64_t>(digits.size());
  std::size_t next = digits.size();
  min_width = std::max<std::int64_t>(min_width, 0);
  bool separator = false;
  auto put = [&](std::int64_t l) {
    const std::int64_t zeros = std::max<std::int64_t>(0, l - remaining);
    const std::int64_t chars = std::max<std::int64_t>(0, std::min(remaining, l));
    if (separator) reversed.push_back(sep);
    for (std::int64_t i = 0; i < chars; ++i) reversed.push_back(digits[--next]);
    reversed.append(static_cast<std::size_t>(zeros), '0');
    remaining -= chars;
  };
  if (group > 0) {
    while (true) {
      const std::int64_t l = std::min<std::int64_t>(group, std::max({remaining, min_width, std::int64_t{1}}));
      put(l);
      separator = true;
      min_width -= l;
      if (remaining <= 0 && min_width <= 0) break;
      min_width -= 1;
    }
  } else {
    put(std::max({remaining, min_width, std::int64_t{1}}));
  }
  std::reverse(reversed.begin(), reversed.end());
  return reversed;
}

// A number as CPython lays one out:
// <padding><sign><prefix><padding><grouped digits><point><remainder><padding>,
// with one of the three paddings used, as the alignment says.
struct Number {
  bool negative = false;
  std::string_view prefix;     // "0x", "0b", ...
  std::string_view digits;     // integer digits, not grouped
  bool point = false;
  std::string_view remainder;  // fraction, exponent, '%', "inf", or the character of 'c'
};

void write_number(std::string& out, const Spec& spec, const Number& n, int line) {
  char sign = 0;
  if (spec.sign == '+') sign = n.negative ? '-' : '+';
  else if (spec.sign == ' ') sign = n.negative ? '-' : ' ';
  else if (n.negative) sign = '-';
  const auto non_digits = static_cast<std::int64_t>((sign != 0 ? 1 : 0) + n.prefix.size() + (n.point ? 1 : 0) +
                                                    utf8::count_chars(n.remainder));
  // Zero padding goes between the digits, grouped like them.
  const std::int64_t min_width = spec.fill == '0' && spec.align == '=' ? spec.width - non_digits : 0;
  const std::string grouped =
      n.digits.empty() ? std::string() : group_digits(n.digits, min_width, spec.grouping != 0 ? spec.group_size : 0,
                                                      spec.grouping);
  const std::int64_t padding = spec.width - (non_digits + static_cast<std::int64_t>(grouped.size()));
  std::int64_t left = 0, inner = 0, right = 0;
  if (padding > 0) {
    switch (spec.align) {
      case '<': right = padding; break;
      case '^': left = padding / 2, right = padding - left; break;
      case '=': inner = padding; break;
      default: left = padding; break;
    }
  }
  append_fill(out, spec.fill, left, line);
  if (sign != 0) out.push_back(sign);
  out.append(n.prefix);
  append_fill(out, spec.fill, inner, line);
  out.append(grouped);
  if (n.point) out.push_back('.');
  out.append(n.remainder);
  append_fill(out, spec.fill, right, line);
}

void format_int(std::string& out, const Value& v, const Spec& spec, int line) {
  if (spec.precision != -1) fail("Precision not allowed in integer format specifier", line);
  if (spec.no_neg_0) fail("Negative zero coercion (z) not allowed in integer format specifier", line);
  const Int128 x = v.as_exact();
  Number n;
  std::string text;
  if (spec.type == 'c') {
    if (spec.sign != 0) fail("Sign not allowed with integer format specifier 'c'", line);
    if (spec.alt) fail("Alternate form (#) not allowed with integer format specifier 'c'", line);
    if (x > INT64_MAX) fail("Python int too large to convert to C long", line);
    if (x < 0 || x > 0x10FFFF) fail("%c arg not in range(0x110000)", line);
    // UTF-8 cannot hold a surrogate: the replacement character stands in,
    // as it does for %c.
    utf8::append_char(text, x >= 0xD800 && x <= 0xDFFF ? 0xFFFD : static_cast<char32_t>(x));
    n.remainder = text;
    return write_number(out, spec, n, line);
  }
  const bool upper = spec.type == 'X';
  const unsigned base = spec.type == 'b' ? 2 : spec.type == 'o' ? 8 : spec.type == 'x' || upper ? 16 : 10;
  n.negative = x < 0;
  text = int_digits(n.negative ? -x : x, base, upper);
  n.digits = text;
  if (spec.alt && base != 10) n.prefix = base == 2 ? "0b" : base == 8 ? "0o" : upper ? "0X" : "0x";
  write_number(out, spec, n, line);
}

// The decimal digits of |d| without their point, and where the point goes
// (decpt: digits before it; negative for leading zeros), as David Gay's
// dtoa gives them to CPython: trailing zeros dropped, and no digits at all
// for a fixed-point value that rounds to zero.
struct Digits {
  std::string digits;
  std::int64_t decpt = 0;
};

Digits from_exponent_form(std::string_view t) {
  Digits r;
  const std::size_t e = t.find('e');
  for (char c : t.substr(0, e))
    if (c != '.') r.digits.push_back(c);
  r.decpt = std::atoi(std::string(t.substr(e + 1)).c_str()) + 1;
  while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
  return r;
}

// Shortest digits that read back to d (repr).
Digits shortest_digits(double d) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  return from_exponent_form(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// `count` significant digits, correctly rounded.
Digits significant_digits(double d, std::int64_t count) {
  std::string buf(static_cast<std::size_t>(count) + 16, '\0');
  const int n = std::snprintf(buf.data(), buf.size(), "%.*e", static_cast<int>(count - 1), std::fabs(d));
  return from_exponent_form(std::string_view(buf.data(), static_cast<std::size_t>(n)));
}

// The digits up to `places` after the point, correctly rounded.
Digits fixed_digits(double d, std::int64_t places) {
  // Room for the 309 digits before the point of the largest double.
  std::string buf(static_cast<std::size_t>(places) + 330, '\0');
  const int n = std::snprintf(buf.data(), buf.size(), "%.*f", static_cast<int>(places), std::fabs(d));
  const std::string_view t(buf.data(), static_cast<std::size_t>(n));
  const std::size_t point = t.find('.');
  Digits r;
  r.digits.assign(t.substr(0, point));
  r.decpt = static_cast<std::int64_t>(r.digits.size());
  if (point != std::string_view::npos) r.digits.append(t.substr(point + 1));
  std::size_t zeros = 0;
  while (zeros < r.digits.size() && r.digits[zeros] == '0') ++zeros;
  r.digits.erase(0, zeros);
  r.decpt -= static_cast<std::int64_t>(zeros);
  while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
  return r;
}

// CPython's PyOS_double_to_string for the codes 'e', 'f', 'g' and 'r'
// (repr), lower case; `add_dot_0` is a format without a type, which keeps
// a point in integral values and switches to the exponent one digit
// earlier than 'g'.
std::string float_text(double d, char code, std::int64_t precision, bool add_dot_0, bool alt, bool no_neg_0) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (code == 'e') ++precision;
  if (code == 'g' && precision == 0) precision = 1;
  Digits dg = code == 'r' ? shortest_digits(d) : code == 'f' ? fixed_digits(d, precision)
                                                              : significant_digits(d, precision);
  const std::string& digits = dg.digits;
  std::int64_t decpt = dg.decpt;
  bool negative = std::signbit(d);
  if (no_neg_0 && negative && (digits.empty() || digits == "0")) negative = false;
  const auto len = static_cast<std::int64_t>(digits.size());
  std::int64_t end = len;
  bool use_exp = false;
  switch (code) {
    case 'e': use_exp = true, end = precision; break;
    case 'f': end = decpt + precision; break;
    case 'g':
      use_exp = decpt <= -4 || decpt > (add_dot_0 ? precision - 1 : precision);
      if (alt) end = precision;
      break;
    default: use_exp = decpt <= -4 || decpt > 16; break;
  }
  std::int64_t exp = 0;
  if (use_exp) exp = decpt - 1, decpt = 1;
  const std::int64_t start = decpt <= 0 ? decpt - 1 : 0;
  end = std::max(end, !use_exp && add_dot_0 ? decpt + 1 : decpt);
  // The digits are the slice [start, end) of `digits` padded with zeros on
  // both sides, with the point after position decpt.
  std::string out;
  out.reserve(static_cast<std::size_t>(end - start) + 8);
  if (negative) out.push_back('-');
  if (decpt <= 0) {
    out.append(static_cast<std::size_t>(decpt - start), '0');
    out.push_back('.');
    out.append(static_cast<std::size_t>(-decpt), '0');
  }
  if (decpt > 0 && decpt <= len) {
    out.append(digits, 0, static_cast<std::size_t>(decpt));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(decpt));
  } else {
    out += digits;
  }
  if (len < decpt) {
    out.append(static_cast<std::size_t>(decpt - len), '0');
    out.push_back('.');
    out.append(static_cast<std::size_t>(end - decpt), '0');
  } else {
    out.append(static_cast<std::size_t>(end - len), '0');
  }
  if (out.back() == '.' && !alt) out.pop_back();
  if (use_exp) {
    char buf[16];
    out.push_back('e');
    out.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%+.02d", static_cast<int>(exp))));
  }
  return out;
}

void format_float(std::string& out, double d, const Spec& spec, int line) {
  if (spec.precision > INT_MAX) fail("precision too big", line);
  char32_t type = spec.type;
  std::int64_t precision = spec.precision;
  bool add_dot_0 = false;
  if (type == 0) {
    add_dot_0 = true;
    type = precision < 0 ? 'r' : 'g';
  }
  if (type == 'n') type = 'g';
  const bool percent = type == '%';
  if (percent) type = 'f', d *= 100;
  if (precision < 0) precision = type == 'r' ? 0 : 6;
  const bool upper = type == 'E' || type == 'F' || type == 'G';
  const char code = static_cast<char>(upper ? type - 'A' + 'a' : type);
  if (code == 'g' && !spec.alt) {
    // A double has at most 767 significant decimal digits: 'g' drops
    // the trailing zeros past them, and no exponent it can have reaches
    // 800, so a larger precision changes nothing.
    precision = std::min<std::int64_t>(precision, 800);
  } else if (code != 'r') {
    // Every other form writes at least `precision` digits.
    limits::check_string(out.size() + static_cast<std::size_t>(precision), line);
  }
  std::string t = float_text(d, code, precision, add_dot_0, spec.alt, spec.no_neg_0);
  if (upper)
    for (char& c : t) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (percent) t.push_back('%');
  Number n;
  std::string_view rest = t;
  if (rest.front() == '-') {
    n.negative = true;
    rest.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  n.digits = rest.substr(0, digits);
  rest.remove_prefix(digits);
  if (!rest.empty() && rest.front() == '.') {
    n.point = true;
    rest.remove_prefix(1);
  }
  n.remainder = rest;
  write_number(out, spec, n, line);
}

}  // namespace

void append_formatted(std::string& out, const Value& v, std::string_view spec_text, int line) {
  if (spec_text.empty()) {
    append_str(out, v);
    return;
  }
  const std::string_view type_name_of_v = type_name(v);
  switch (v.kind()) {
    case Kind::String: {
      const Spec spec = parse_spec(spec_text, 's', '<', type_name_of_v, line);
      if (spec.type != 's') fail_unknown_type(spec.type, type_name_of_v, line);
      return format_string(out, v.as_string(), spec, line);
    }
    case Kind::Bool:
    case Kind::Int: {
      const Spec spec = parse_spec(spec_text, 'd', '>', type_name_of_v, line);
      switch (spec.type) {
        case 'b': case 'c': case 'd': case 'o': case 'x': case 'X': case 'n': return format_int(out, v, spec, line);
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
          return format_float(out, v.as_float(), spec, line);
        default: fail_unknown_type(spec.type, type_name_of_v, line);
      }
    }
    case Kind::Float: {
      const Spec spec = parse_spec(spec_text, 0, '>', type_name_of_v, line);
      switch (spec.type) {
        case 0: case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'n': case '%':
          return format_float(out, v.as_float(), spec, line);
        default: fail_unknown_type(spec.type, type_name_of_v, line);
      }
    }
    default: fail("unsupported format string passed to " + std::string(type_name_of_v) + ".__format__", line);
  }
}

std::string int_digits(Int128 magnitude, unsigned base, bool upper) {
  const char* const symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  do {
    digits.push_back(symbols[static_cast<unsigned>(magnitude % base)]);
    magnitude /= base;
  } while (magnitude != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace tessil::jinja
