// JsonEndScanner: the JSON grammar one byte at a time, only to tell where a value ends; it builds nothing.
#include "filter/tool_calls/json_end_scanner.hpp"

namespace tessil::filter {

namespace {

bool is_json_white_space(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

int hex_digit(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Runs each byte through step and returns i + 1, the count of bytes of this piece up to and
// including the one that completes the value; on failure it stops at once and returns nullopt
// without looking at the remaining bytes. Once Done or Failed, it reports nothing until reset.
std::optional<std::size_t> JsonEndScanner::feed(std::string_view text) noexcept {
  if (mode_ == Mode::Failed || mode_ == Mode::Done) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (step(static_cast<unsigned char>(text[i]))) return i + 1;
    if (mode_ == Mode::Failed) return std::nullopt;
  }
  return std::nullopt;
}

// A value that closes at depth 0 is the whole input, so the scanner is Done. Inside a container it
// waits for "," or the closing bracket instead.
bool JsonEndScanner::value_end() noexcept {
  if (depth_ == 0) {
    mode_ = Mode::Done;
    return true;
  }
  mode_ = Mode::AfterValue;
  return false;
}

// Opening a container never completes anything, so this always returns false. The container's kind
// goes into bit depth_ % 64 of word depth_ / 64; for example, depth 70 uses word 1, bit 6. At
// kMaxDepth it fails, so deeper input can never complete.
bool JsonEndScanner::push(bool is_object) noexcept {
  if (depth_ == kMaxDepth) {
    mode_ = Mode::Failed;
    return false;
  }
  const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
  auto& word = objects_[depth_ / 64];
  word = is_object ? (word | bit) : (word & ~bit);
  ++depth_;
  mode_ = is_object ? Mode::KeyOrClose : Mode::ValueOrClose;
  return false;
}

// The bracket must match the innermost open container, so "[}" fails. Every caller runs only after
// a push, so depth_ is at least 1 here.
bool JsonEndScanner::close(bool is_object) noexcept {
  const std::size_t top = depth_ - 1;
  const bool top_is_object = (objects_[top / 64] >> (top % 64)) & 1;
  if (top_is_object != is_object) {
    mode_ = Mode::Failed;
    return false;
  }
  --depth_;
  return value_end();
}

// A leading "0" gets its own mode because JSON forbids further digits after it. For literals the
// first letter has already matched, so literal_pos_ starts at 1.
bool JsonEndScanner::start_value(unsigned char c) noexcept {
  switch (c) {
    case '"':
      string_is_key_ = false;
      mode_ = Mode::String;
      return false;
    case '{': return push(true);
    case '[': return push(false);
    case '-': mode_ = Mode::NumMinus; return false;
    case '0': mode_ = Mode::NumZero; break;
    case 't': literal_ = "true"; break;
    case 'f': literal_ = "false"; break;
    case 'n': literal_ = "null"; break;
    default:
      if (c >= '1' && c <= '9') {
        mode_ = Mode::NumInt;
        break;
      }
      mode_ = Mode::Failed;
      return false;
  }
  if (c == 't' || c == 'f' || c == 'n') {
    mode_ = Mode::Literal;
    literal_pos_ = 1;
    return false;
  }
  // A number at the top level is complete as soon as it has a digit.
  return depth_ == 0 && value_end();
}

// After ",", the kind of the innermost container picks the next mode: Key in an object, Value in
// an array. Because those modes reject a closing bracket, "[1,]" and {"a":1,} both fail.
bool JsonEndScanner::after_value(unsigned char c) noexcept {
  if (is_json_white_space(c)) return false;
  const std::size_t top = depth_ - 1;
  const bool in_object = (objects_[top / 64] >> (top % 64)) & 1;
  if (c == ',') {
    mode_ = in_object ? Mode::Key : Mode::Value;
    return false;
  }
  if (c == '}' || c == ']') return close(c == '}');
  mode_ = Mode::Failed;
  return false;
}

bool JsonEndScanner::step(unsigned char c) noexcept {
  switch (mode_) {
    case Mode::Value:
      if (is_json_white_space(c)) return false;
      return start_value(c);
    case Mode::ValueOrClose:
      if (is_json_white_space(c)) return false;
      if (c == ']') return close(false);
      return start_value(c);
    case Mode::KeyOrClose:
    case Mode::Key:
      if (is_json_white_space(c)) return false;
      // "}" is accepted only straight after "{" (an empty object); after a comma a key is
      // required.
      if (c == '}' && mode_ == Mode::KeyOrClose) return close(true);
      if (c == '"') {
        string_is_key_ = true;
        mode_ = Mode::String;
        return false;
      }
      mode_ = Mode::Failed;
      return false;
    case Mode::Colon:
      if (is_json_white_space(c)) return false;
      mode_ = c == ':' ? Mode::Value : Mode::Failed;
      return false;
    case Mode::AfterValue: return after_value(c);
    // A key's closing quote leads to Colon, while a value string's closing quote ends a value. Raw
    // bytes below 0x20 fail, and bytes from 0x80 up pass without any check.
    case Mode::String:
      if (c == '"') {
        if (string_is_key_) {
          mode_ = Mode::Colon;
          return false;
        }
        return value_end();
      }
      if (c == '\\') mode_ = Mode::Escape;
      else if (c < 0x20) mode_ = Mode::Failed;
      return false;
    case Mode::Escape:
      switch (c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          mode_ = Mode::String;
          return false;
        case 'u':
          mode_ = Mode::Hex;
          hex_digits_ = 0;
          hex_value_ = 0;
          return false;
        default: mode_ = Mode::Failed; return false;
      }
    case Mode::Hex: {
      const int d = hex_digit(c);
      if (d < 0) {
        mode_ = Mode::Failed;
        return false;
      }
      hex_value_ = static_cast<std::uint16_t>((hex_value_ << 4) | d);
      if (++hex_digits_ < 4) return false;
      const bool high = hex_value_ >= 0xD800 && hex_value_ <= 0xDBFF;
      const bool low = hex_value_ >= 0xDC00 && hex_value_ <= 0xDFFF;
      // Surrogate escapes must come as a high/low pair.
      if (expect_low_surrogate_) {
        expect_low_surrogate_ = false;
        mode_ = low ? Mode::String : Mode::Failed;
      } else if (high) {
        expect_low_surrogate_ = true;
        mode_ = Mode::LowBackslash;
      } else {
        mode_ = low ? Mode::Failed : Mode::String;
      }
      return false;
    }
    case Mode::LowBackslash:
      mode_ = c == '\\' ? Mode::LowU : Mode::Failed;
      return false;
    case Mode::LowU:
      if (c == 'u') {
        mode_ = Mode::Hex;
        hex_digits_ = 0;
        hex_value_ = 0;
      } else {
        mode_ = Mode::Failed;
      }
      return false;
    // literal_ points to a NUL-terminated word. For "null", "n" is matched in start_value, then
    // "u", "l", "l"; after the last "l", literal_[4] is the terminator, so the value ends.
    case Mode::Literal:
      if (static_cast<unsigned char>(literal_[literal_pos_]) != c) {
        mode_ = Mode::Failed;
        return false;
      }
      if (literal_[++literal_pos_] != '\0') return false;
      return value_end();
    // At the top level "-5" completes on the "5"; inside a container the number keeps going.
    case Mode::NumMinus:
      if (c == '0') mode_ = Mode::NumZero;
      else if (is_digit(c)) mode_ = Mode::NumInt;
      else {
        mode_ = Mode::Failed;
        return false;
      }
      return depth_ == 0 && value_end();
    // Digits continue except after a leading zero, so in "[01]" the "1" goes to after_value and
    // fails. "." is allowed only before any fraction or exponent, and "e" only once. Inside a
    // container, the byte that ends a number is handed to after_value, so in "[12]" the "]" closes
    // the array.
    case Mode::NumZero:
    case Mode::NumInt:
    case Mode::NumFrac:
    case Mode::NumExpDigits:
      if (is_digit(c) && mode_ != Mode::NumZero) return false;
      if (c == '.' && (mode_ == Mode::NumZero || mode_ == Mode::NumInt)) {
        mode_ = Mode::NumDot;
        return false;
      }
      if ((c == 'e' || c == 'E') && mode_ != Mode::NumExpDigits) {
        mode_ = Mode::NumExp;
        return false;
      }
      // Any other byte ends the number (top-level numbers completed earlier).
      if (depth_ == 0) {
        mode_ = Mode::Failed;
        return false;
      }
      mode_ = Mode::AfterValue;
      return after_value(c);
    // A dot needs at least one digit after it, so "[1.]" fails.
    case Mode::NumDot:
      if (!is_digit(c)) {
        mode_ = Mode::Failed;
        return false;
      }
      mode_ = Mode::NumFrac;
      return depth_ == 0 && value_end();
    // The exponent sign is optional and falls through to the same digit check.
    case Mode::NumExp:
      if (c == '+' || c == '-') {
        mode_ = Mode::NumExpSign;
        return false;
      }
      [[fallthrough]];
    case Mode::NumExpSign:
      if (!is_digit(c)) {
        mode_ = Mode::Failed;
        return false;
      }
      mode_ = Mode::NumExpDigits;
      return depth_ == 0 && value_end();
    // feed never steps in these modes; returning false keeps the scanner stuck in them until
    // reset.
    case Mode::Done:
    case Mode::Failed: return false;
  }
  return false;
}

}  // namespace tessil::filter
