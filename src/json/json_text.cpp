// Writing JSON text: string escaping, compact and Python-style dumps, Python's float repr; reading is json_parse's.
#include "json/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "json/json_sink.hpp"

namespace tessil::json {

std::string add_json_spacing(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 8);
  bool in_string = false, escape_pending = false;
  for (const char c : compact) {
    out.push_back(c);
    if (in_string) {
      if (c == '\\') {
        escape_pending = !escape_pending;
      } else {
        if (c == '"' && !escape_pending) in_string = false;
        escape_pending = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == ':') {
      out.push_back(' ');
    }
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  JsonSink sink(out);
  sink.string(text);
  sink.flush();
}

std::string json_escape_inner(std::string_view text) {
  std::string quoted;
  append_json_string(quoted, text);
  return quoted.substr(1, quoted.size() - 2);
}

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                   1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// Writes the decimal digits of `n` ending at `end`, at least `min_digits`
// of them (zeros in front); returns where they start.
char* write_digits(char* end, std::uint64_t n, int min_digits) {
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0 || end - p < min_digits);
  return p;
}

// The common floats without the general shortest-digits search: integral
// values below 1e16, and values that some decimal with up to 17 fractional
// digits and a magnitude below 2^48 (scaled) reads back to exactly, such as
// 0.5 or 123.456. The first such decimal (fewest fractional digits) is
// what repr writes: below 2^48 the step between doubles is under a tenth of
// that decimal's last digit, so no other decimal with as few significant
// digits reads back to the same value, and n = round(|value| * 10^k) is off
// by less than 1/16 when one does. Returns null for the rest.
char* write_plain_float(char* out, double value) {
  const double a = std::fabs(value);
  // repr switches to the exponent form below 1e-4 and from 1e16.
  if (!(a < 1e16) || (a < 1e-4 && a != 0.0)) return nullptr;
  char buf[40];
  char* const end = buf + sizeof buf;
  char* p;
  const auto whole = static_cast<std::uint64_t>(a);
  if (static_cast<double>(whole) == a) {
    p = end - 2;
    p[0] = '.';
    p[1] = '0';
    p = write_digits(p, whole, 1);
  } else {
    int k = 1;
    std::uint64_t n = 0;
    for (;; ++k) {
      if (k == 18) return nullptr;
      const double scaled = a * kPowersOfTen[k];
      if (scaled >= 0x1p48) return nullptr;
      n = static_cast<std::uint64_t>(scaled + 0.5);
      if (static_cast<double>(n) / kPowersOfTen[k] == a) break;
    }
    const auto unit = static_cast<std::uint64_t>(kPowersOfTen[k]);
    p = write_digits(end, n % unit, k);
    *--p = '.';
    p = write_digits(p, n / unit, 1);
  }
  if (std::signbit(value)) *out++ = '-';
  const auto size = static_cast<std::size_t>(end - p);
  std::memcpy(out, p, size);
  return out + size;
}

char* put(char* out, const char* text, std::size_t size) {
  std::memcpy(out, text, size);
  return out + size;
}

}  // namespace

char* write_python_float(char* out, double value) {
  if (!std::isfinite(value)) return put(out, "null", 4);
  if (char* end = write_plain_float(out, value)) return end;
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX. Read
  // and rewritten: no allocation, no locale-aware parsing.
  char buf[64];
  const char* const end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[32];
  std::size_t count = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int exponent = 0;
  const bool exponent_negative = p + 1 < end && p[1] == '-';
  for (const char* d = p + 2; d < end; ++d) exponent = exponent * 10 + (*d - '0');
  if (exponent_negative) exponent = -exponent;
  while (count > 1 && digits[count - 1] == '0') --count;
  if (negative) *out++ = '-';
  if (exponent < -4 || exponent >= 16) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = put(out, digits + 1, count - 1);
    }
    // Python writes at least two exponent digits: 1e-05, 1e+16, 1e+300.
    const int magnitude = std::abs(exponent);
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
    *out++ = static_cast<char>('0' + magnitude / 10 % 10);
    *out++ = static_cast<char>('0' + magnitude % 10);
  } else if (exponent < 0) {
    out = put(out, "0.000", static_cast<std::size_t>(-exponent + 1));
    out = put(out, digits, count);
  } else {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (count <= int_len) {
      out = put(out, digits, count);
      std::memset(out, '0', int_len - count);
      out += int_len - count;
      out = put(out, ".0", 2);
    } else {
      out = put(out, digits, int_len);
      *out++ = '.';
      out = put(out, digits + int_len, count - int_len);
    }
  }
  return out;
}

void append_python_float(std::string& out, double value) {
  char buf[kPythonFloatMax];
  out.append(buf, static_cast<std::size_t>(write_python_float(buf, value) - buf));
}

namespace {

void dump_into(std::string& out, const nlohmann::ordered_json& v) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: out += "null"; break;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case T::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case T::number_float: append_python_float(out, v.get<double>()); break;
    case T::string: append_json_string(out, v.get_ref<const std::string&>()); break;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        dump_into(out, e);
      }
      out.push_back(']');
      break;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        dump_into(out, e);
      }
      out.push_back('}');
      break;
    }
    case T::binary: out += "null"; break;
  }
}

}  // namespace

std::string dump_compact(const nlohmann::ordered_json& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

}  // namespace tessil::json
