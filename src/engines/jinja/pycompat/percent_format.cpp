// Python's printf-style formatting: the conversion specifiers of the format
// string, the conversion of each argument and its padding, with CPython's
// rules (widths and precisions count characters) and error messages.
#include "engines/jinja/pycompat/percent_format.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/jinja/internal/error.hpp"
#include "engines/jinja/internal/limits.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/value/call_args.hpp"
#include "engines/jinja/pycompat/format_spec.hpp"
#include "engines/jinja/value/operations.hpp"
#include "engines/jinja/pycompat/text.hpp"
#include "unicode/utf8.hpp"

namespace tessil::jinja {
namespace {

enum Flag : unsigned { kLeft = 1, kSign = 2, kBlank = 4, kAlt = 8, kZero = 16 };

struct Spec {
  unsigned flags = 0;
  std::int64_t width = -1;  // -1: none
  std::int64_t prec = -1;   // -1: none
  char32_t conv = 0;
};

class Formatter {
 public:
  Formatter(const Value& format, const Value& args, int line)
      : format_(format.as_string()), args_(args), line_(line), markup_(format.is_markup()) {
    if (args.is(Kind::List) && args.as_list().tuple) {
      arglen_ = static_cast<std::int64_t>(args.as_list().items.size());
      argidx_ = 0;
    } else {
      // As CPython: one argument, taken once (argidx_ goes -2 -> -1).
      single_ = args;
      arglen_ = -1;
      argidx_ = -2;
    }
    // Python takes any object with __getitem__ but a str for a mapping:
    // of the engine's values, dicts, lists and Jinja2's undefined.
    mapping_ = args.is(Kind::Map) || (args.is(Kind::List) && !args.as_list().tuple) || args.is_undefined();
  }

  Value run() {
    // The format is read once; what it writes is charged by the caller.
    RenderScope::charge_active(format_.size(), line_);
    std::size_t pos = 0;
    while (pos < format_.size()) {
      const std::size_t percent = format_.find('%', pos);
      const std::size_t run_end = percent == std::string_view::npos ? format_.size() : percent;
      out_.append(format_.substr(pos, run_end - pos));
      if (run_end == format_.size()) break;
      pos_ = run_end + 1;
      convert();
      pos = pos_;
    }
    // A mapping need not be used at all.
    if (argidx_ < arglen_ && !mapping_) fail("not all arguments converted during string formatting", line_);
    limits::check_string(out_.size(), line_);
    Value result = Value::string(std::move(out_));
    return markup_ ? result.with_markup() : result;
  }

 private:
  // The next character of the specifier; a specifier that ends early is
  // incomplete.
  char32_t next_char() {
    if (pos_ >= format_.size()) fail("incomplete format", line_);
    return utf8::next_char(format_, pos_);
  }

  const Value& next_arg() {
    if (argidx_ < arglen_) {
      const std::int64_t i = argidx_++;
      return arglen_ < 0 ? single_ : args_.as_list().items[static_cast<std::size_t>(i)];
    }
    fail("not enough arguments for format string", line_);
  }

  // `*` in a width or precision: an int argument (Markup's wrapped
  // arguments are not ints).
  Int128 star_arg() {
    const Value& v = next_arg();
    if (!v.is_integral() || markup_) fail("* wants int", line_);
    return v.as_exact();
  }

  // `%(key)`: the argument becomes the mapping's value for the key.
  void take_keyed_arg() {
    if (!mapping_) fail("format requires a mapping", line_);
    const std::size_t start = pos_;
    int depth = 1;
    while (depth > 0 && pos_ < format_.size()) {
      if (format_[pos_] == ')') --depth;
      else if (format_[pos_] == '(') ++depth;
      ++pos_;
    }
    if (depth > 0) fail("incomplete format key", line_);
    const std::string_view key = format_.substr(start, pos_ - 1 - start);
    if (args_.is_undefined()) fail_undefined(args_, line_);
    if (args_.is(Kind::List)) fail("list indices must be integers or slices, not str", line_);
    const Value* found = args_.as_map().find(key);
    if (found == nullptr) {
      std::string message = "KeyError: ";
      append_repr(message, Value::borrowed(key));
      fail(message, line_);
    }
    single_ = *found;
    arglen_ = -1;
    argidx_ = -2;
  }

  // A width or precision written in digits, from its first digit `c`; `c`
  // is left at the character after them. Past `max` it fails with `too_big`.
  std::int64_t decimal(char32_t& c, std::int64_t max, const char* too_big) {
    std::int64_t n = c - '0';
    for (c = next_char(); c >= '0' && c <= '9'; c = next_char()) {
      if (n > (max - static_cast<std::int64_t>(c - '0')) / 10) fail(too_big, line_);
      n = n * 10 + (c - '0');
    }
    return n;
  }

  void convert() {
    if (pos_ < format_.size() && format_[pos_] == '%') {
      out_.push_back('%');
      ++pos_;
      return;
    }
    if (pos_ < format_.size() && format_[pos_] == '(') {
      ++pos_;
      take_keyed_arg();
    }
    Spec s;
    char32_t c = next_char();
    for (;; c = next_char()) {
      if (c == '-') s.flags |= kLeft;
      else if (c == '+') s.flags |= kSign;
      else if (c == ' ') s.flags |= kBlank;
      else if (c == '#') s.flags |= kAlt;
      else if (c == '0') s.flags |= kZero;
      else break;
    }
    if (c == '*') {
      const Int128 w = star_arg();
      if (w > INT64_MAX || w < INT64_MIN) fail("Python int too large to convert to C ssize_t", line_);
      // CPython negates a negative width in place: -2^63 stays negative,
      // which is no width at all.
      s.width = w == INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(w < 0 ? -w : w);
      if (w < 0) s.flags |= kLeft;
      c = next_char();
    } else if (c >= '0' && c <= '9') {
      s.width = decimal(c, INT64_MAX, "width too big");
    }
    if (c == '.') {
      s.prec = 0;
      c = next_char();
      if (c == '*') {
        const Int128 p = star_arg();
        if (p > INT_MAX || p < INT_MIN) fail("Python int too large to convert to C int", line_);
        s.prec = std::max<std::int64_t>(0, static_cast<std::int64_t>(p));
        c = next_char();
      } else if (c >= '0' && c <= '9') {
        s.prec = decimal(c, INT_MAX, "precision too big");
      }
    }
    if (c == 'h' || c == 'l' || c == 'L') c = next_char();
    s.conv = c;
    format_arg(s, next_arg());
  }

  void format_arg(const Spec& s, const Value& v) {
    switch (s.conv) {
      case 's':
      case 'r':
      case 'a': {
        if (s.conv == 's' && v.is_string() && !markup_) return emit(s, v.as_string(), false);
        return emit(s, text_of(s.conv, v), false);
      }
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': return emit(s, integer_text(s, v), true);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': return emit(s, float_text(s, v), true);
      case 'c': {
        std::string ch;
        utf8::append_char(ch, char_of(v));
        return emit(s, ch, false);
      }
      default: break;
    }
    const char shown = s.conv >= 31 && s.conv <= 126 ? static_cast<char>(s.conv) : '?';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(s.conv));
    const std::size_t index = utf8::count_chars(format_.substr(0, pos_)) - 1;
    fail(std::string("unsupported format character '") + shown + "' (0x" + hex + ") at index " +
             std::to_string(index),
         line_);
  }

  // str(), repr() or ascii() of the argument. Markup inserts the escaped
  // text, except for %s of markup; the repr of markup reads Markup('...').
  std::string text_of(char32_t conv, const Value& v) {
    const bool markup_arg = markup_ && v.is_string() && v.is_markup();
    std::string t;
    if (conv == 's') {
      if (markup_arg) return std::string(v.as_string());
      append_str(t, v);
    } else {
      if (markup_arg) t += "Markup(";
      append_repr(t, v);
      if (markup_arg) t += ")";
    }
    if (markup_) t = text::escape_html(t);
    return conv == 'a' ? text::ascii_escape(t) : t;
  }

  [[noreturn]] void fail_not_number(char32_t conv, const Value& v) {
    const bool integer_only = conv == 'o' || conv == 'x' || conv == 'X';
    // int() and float() of Jinja2's undefined value fail; %x asks for an
    // index, which it does not have.
    if (v.is_undefined() && !integer_only) fail_undefined(v, line_);
    const std::string type(markup_ ? "_MarkupEscapeHelper" : type_name(v));
    if (conv == 'e' || conv == 'E' || conv == 'f' || conv == 'F' || conv == 'g' || conv == 'G')
      fail("must be real number, not " + type, line_);
    fail(std::string("%") + static_cast<char>(conv) +
             (integer_only ? " format: an integer is required, not " : " format: a real number is required, not ") +
             type,
         line_);
  }

  // %d %i %u %o %x %X: sign, base prefix ("0x", "0o", kept for '#'),
  // digits zero-padded to the precision; upper case throughout for %X.
  std::string integer_text(const Spec& s, const Value& v) {
    const bool hex = s.conv == 'x' || s.conv == 'X';
    const bool integer_only = hex || s.conv == 'o';
    // Markup wraps its arguments: %x refuses the wrapper, %d takes int() of
    // it. Python's int() would also read a numeric string; that one fails here.
    if (!(v.is_integral() || (v.is(Kind::Float) && !integer_only)) || (markup_ && integer_only))
      fail_not_number(s.conv, v);
    bool negative = false;
    std::string digits;
    if (v.is(Kind::Float)) {
      const double d = v.as_float();
      if (std::isinf(d)) fail("cannot convert float infinity to integer", line_);
      if (std::isnan(d)) fail("cannot convert float NaN to integer", line_);
      // int() of the float: the exact whole part, however large.
      const double whole = std::fabs(std::trunc(d));
      negative = d < 0 && whole != 0;
      char buf[400];
      digits.assign(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.0f", whole)));
    } else {
      const Int128 x = v.as_exact();
      negative = x < 0;
      digits = int_digits(negative ? -x : x, hex ? 16 : s.conv == 'o' ? 8 : 10, false);
    }
    std::string out;
    if (negative) out.push_back('-');
    if ((s.flags & kAlt) && integer_only) out += hex ? "0x" : "0o";
    if (s.prec > static_cast<std::int64_t>(digits.size())) {
      limits::check_string(static_cast<std::size_t>(s.prec) + out.size(), line_);
      out.append(static_cast<std::size_t>(s.prec) - digits.size(), '0');
    }
    out += digits;
    if (s.conv == 'X')
      for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
  }

  // %e %f %g and upper-case forms, as C writes them (both round exactly);
  // infinities and NaN as Python writes them, NaN without a sign.
  std::string float_text(const Spec& s, const Value& v) {
    if (!v.is_number()) fail_not_number(s.conv, v);
    const double d = v.as_float();
    const bool upper = s.conv == 'E' || s.conv == 'F' || s.conv == 'G';
    if (std::isnan(d)) return upper ? "NAN" : "nan";
    if (std::isinf(d)) return std::string(d < 0 ? "-" : "") + (upper ? "INF" : "inf");
    std::int64_t prec = s.prec < 0 ? 6 : s.prec;
    const bool general = s.conv == 'g' || s.conv == 'G';
    // A double has at most 767 significant decimal digits: %g without '#'
    // drops the trailing zeros past them, so a larger precision changes
    // nothing (and the fixed notation is still chosen up to 1e308).
    if (general && !(s.flags & kAlt)) prec = std::min<std::int64_t>(prec, 800);
    // Every other form writes at least `prec` digits.
    else limits::check_string(static_cast<std::size_t>(prec), line_);
    const std::string pattern = std::string((s.flags & kAlt) ? "%#.*" : "%.*") + static_cast<char>(s.conv);
    // Room for the 309 digits before the point of the largest double.
    std::string out(static_cast<std::size_t>(prec) + 330, '\0');
    const int n = std::snprintf(out.data(), out.size() + 1, pattern.c_str(), static_cast<int>(prec), d);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

  // %c: an int code point or a one-character string.
  char32_t char_of(const Value& v) {
    // One character is at most four bytes: a long string is not counted.
    if (!markup_ && v.is_string() && v.as_string().size() <= 4 && utf8::count_chars(v.as_string()) == 1) {
      std::size_t i = 0;
      return utf8::next_char(v.as_string(), i);
    }
    if (markup_ || !v.is_integral()) fail("%c requires int or char", line_);
    const Int128 x = v.as_exact();
    if (x < 0 || x > 0x10FFFF) fail("%c arg not in range(0x110000)", line_);
    // UTF-8 cannot hold a surrogate: the replacement character stands in,
    // as it does for one escaped in a string literal.
    if (x >= 0xD800 && x <= 0xDFFF) return 0xFFFD;
    return static_cast<char32_t>(x);
  }

  // Writes a converted argument with its sign, padding and truncation, as
  // CPython does: zero padding for numbers only, after the sign and the
  // base prefix; the precision truncates %s, %r and %a.
  void emit(const Spec& s, std::string_view str, bool numeric) {
    if (!numeric && s.width < 0 && s.prec == -1) {
      limits::check_string(out_.size() + str.size(), line_);
      out_.append(str);
      return;
    }
    const char fill = numeric && (s.flags & kZero) ? '0' : ' ';
    // Counting the characters of a long argument is work.
    if (!numeric) RenderScope::charge_active(str.size(), line_);
    auto len = static_cast<std::int64_t>(numeric ? str.size() : utf8::count_chars(str));
    std::size_t from = 0;
    std::size_t end = str.size();
    if ((s.width == -1 || s.width <= len) && (s.prec == -1 || s.prec >= len) && !(s.flags & (kSign | kBlank))) {
      limits::check_string(out_.size() + str.size(), line_);
      out_.append(str);
      return;
    }
    if ((s.conv == 's' || s.conv == 'r' || s.conv == 'a') && s.prec >= 0 && len > s.prec) {
      len = s.prec;
      end = text::byte_offset(str, static_cast<std::size_t>(len));
    }
    std::int64_t width = std::max(s.width, len);
    // Padding is ASCII: one byte per character.
    limits::check_string(static_cast<std::size_t>(width), line_);
    limits::check_string(out_.size() + static_cast<std::size_t>(width - len) + end + 1, line_);
    char sign = 0;
    if (numeric) {
      if (str[0] == '-' || str[0] == '+') {
        sign = str[0];
        ++from;
        --len;
      } else if (s.flags & kSign) {
        sign = '+';
      } else if (s.flags & kBlank) {
        sign = ' ';
      }
    }
    if (sign != 0) {
      if (fill != ' ') out_.push_back(sign);
      if (width > len) --width;
    }
    const bool prefix = (s.flags & kAlt) && (s.conv == 'x' || s.conv == 'X' || s.conv == 'o');
    if (prefix) {
      if (fill != ' ') {
        out_.append(str.substr(from, 2));
        from += 2;
      }
      width = std::max<std::int64_t>(width - 2, 0);
      len -= 2;
    }
    if (width > len && !(s.flags & kLeft)) {
      out_.append(static_cast<std::size_t>(width - len), fill);
      width = len;
    }
    if (fill == ' ') {
      if (sign != 0) out_.push_back(sign);
      if (prefix) {
        out_.append(str.substr(from, 2));
        from += 2;
      }
    }
    out_.append(str.substr(from, end - from));
    if (width > len) out_.append(static_cast<std::size_t>(width - len), ' ');
  }

  std::string_view format_;
  const Value& args_;
  int line_;
  bool markup_;
  bool mapping_ = false;
  Value single_;
  std::int64_t arglen_ = -1;
  std::int64_t argidx_ = -2;
  std::size_t pos_ = 0;
  std::string out_;
};

}  // namespace

Value percent_format(const Value& format, const Value& args, int line) { return Formatter(format, args, line).run(); }

Value format_filter(const Value& input, const CallArgs& args, int line) {
  if (!args.positional.empty() && !args.keywords.empty())
    fail("can't handle positional and keyword arguments at the same time", line);
  const Value format = input.is_string() ? input : Value::string(to_str(input));
  if (!args.keywords.empty()) {
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(args.keywords.size());
    for (const auto& [name, value] : args.keywords) entries.emplace_back(Value::borrowed(name), value);
    return percent_format(format, Value::map(std::move(entries)), line);
  }
  std::vector<Value> items(args.positional.begin(), args.positional.end());
  return percent_format(format, Value::list(std::move(items), true), line);
}

}  // namespace tessil::jinja
