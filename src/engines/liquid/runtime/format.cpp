// Text forms of Liquid values: what output prints, what string filters see, the inspect form, Ruby's floats.
#include "engines/liquid/runtime/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessil::liquid {

// Writes a float in Ruby's text form: NaN and Infinity as words, zero with its sign, and otherwise
// the shortest digits that read back to the same double.
void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  // Without a precision, to_chars gives the shortest round-trip digits: 1234.5 becomes
  // "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  // Drops the point, so "1.2345" becomes the digits "12345".
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // Skips a '+' because from_chars does not accept a leading plus sign.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // Value = 0.DIGITS x 10^decpt.
  const int decpt = exp10 + 1;
  if (negative) out += '-';
  // Plain decimal is used for decpt -3 through 15. 0.0001 has exp10 -4 and decpt -3, giving
  // "0.0001". 1e20 falls outside and prints as "1.0e+20".
  if (decpt >= -3 && decpt <= 15) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(decpt));
      out += '.';
      out.append(digits, static_cast<std::size_t>(decpt));
    }
    return;
  }
  out += digits[0];
  out += '.';
  if (digits.size() > 1) {
    out.append(digits, 1);
  } else {
    out += '0';
  }
  char ebuf[16];
  // The exponent has at least two digits, so 1e-5 ends in "e-05".
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
  out += ebuf;
}

namespace {

// Quotes a string and escapes backslashes, quotes and control characters. Bytes from 0x80 up are
// copied raw.
void append_inspect_string(std::string& out, const std::string& s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case 0x1B: out += "\\e"; break;
      case '#':
        // "#{", "#$" and "#@" would start interpolation in the inspect syntax.
        if (i + 1 < s.size() && (s[i + 1] == '{' || s[i + 1] == '$' || s[i + 1] == '@')) out += '\\';
        out += '#';
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Nil, arrays and objects append nothing here; the callers handle them.
void append_scalar(std::string& out, const Value& v) {
  if (v.is_bool()) {
    out += v.as_bool() ? "true" : "false";
  } else if (v.is_int()) {
    out += std::to_string(v.as_int());
  } else if (v.is_float()) {
    append_float(out, v.as_float());
  } else if (v.is_string()) {
    out += v.as_string();
  } else if (v.is_range()) {
    // A range prints its bounds with "..", as in "1..5".
    out += std::to_string(v.as_range().first);
    out += "..";
    out += std::to_string(v.as_range().last);
  }
}

}  // namespace

void append_inspect(std::string& out, const Value& v) {
  if (v.is_nil()) {
    out += "nil";
  } else if (v.is_string()) {
    append_inspect_string(out, v.as_string());
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const Value& e : v.as_array()) {
      if (!first) out += ", ";
      first = false;
      append_inspect(out, e);
    }
    out += ']';
  } else if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.as_object().entries) {
      if (!first) out += ", ";
      first = false;
      // Keys are always written as quoted strings.
      append_inspect_string(out, k);
      out += "=>";
      append_inspect(out, e);
    }
    out += '}';
  } else {
    append_scalar(out, v);
  }
}

// Arrays are flattened with no separator, so [1, [2, 3]] prints "123". Objects print in inspect
// form, and nil prints nothing.
void append_output(std::string& out, const Value& v) {
  if (v.is_array()) {
    for (const Value& e : v.as_array()) append_output(out, e);
  } else if (v.is_object()) {
    append_inspect(out, v);
  } else {
    append_scalar(out, v);
  }
}

// Differs from output only for arrays, which appear in inspect form: ["a", 1] gives "[\"a\", 1]".
std::string to_text(const Value& v) {
  std::string out;
  if (v.is_array()) {
    append_inspect(out, v);
  } else {
    append_output(out, v);
  }
  return out;
}

}  // namespace tessil::liquid
