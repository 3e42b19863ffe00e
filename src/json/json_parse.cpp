#include "json/json_parse.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "json/json_keys.hpp"
#include "json/plain_run.hpp"
#include "unicode/utf8.hpp"

namespace tessil::json {
namespace {

using Json = nlohmann::ordered_json;

constexpr bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

using Object = Json::object_t;  // a vector of pair<const std::string, Json>

// Objects up to this many members find a repeated key while reading, by
// comparing with the members before; larger ones are checked once complete.
constexpr std::size_t kLinearKeySearch = 16;

// Capacity of a new object before it grows by doubling.
constexpr std::size_t kObjectStartCapacity = 4;

// Doubles the capacity of `members`. std::vector would copy the elements,
// values included, because pair<const std::string, Json> cannot be moved
// without a possible exception; here only the keys are copied.
void grow(Object& members) {
  Object bigger;
  bigger.reserve(2 * members.capacity());
  for (auto& entry : members) bigger.emplace_back(entry.first, std::move(entry.second));
  members.swap(bigger);
}

// Capacity of a new array before it grows by doubling.
constexpr std::size_t kArrayStartCapacity = 4;

// Recursive descent, bounded by the depth limit. Each reader starts at the
// current position and returns the value it read; on anything it is not sure
// of it sets `failed_` and returns what it has, and every caller then stops.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth, bool* saw_repeated_key) noexcept
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        max_depth_(std::min(max_depth, kFastParseDepthCap)),
        saw_repeated_key_(saw_repeated_key) {}

  std::optional<Json> document() {
    skip_blanks();
    std::optional<Json> result(std::in_place, value(0));
    skip_blanks();
    if (failed_ || p_ != end_) return std::nullopt;
    return result;
  }

 private:
  // JSON blanks are space, tab, line feed and carriage return only.
  void skip_blanks() noexcept {
    constexpr std::uint64_t kBlanks = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
    const unsigned char* p = p_;
    while (p < end_ && *p <= ' ' && ((kBlanks >> *p) & 1) != 0) ++p;
    p_ = p;
  }

  Json fail() noexcept {
    failed_ = true;
    return Json();
  }

  // Values are built through the value_t constructors and filled in place:
  // the converting constructors of Json would first destroy a null value.
  //
  // `depth` counts the arrays and objects enclosing this value.
  Json value(std::size_t depth) {
    if (p_ == end_) return fail();
    switch (*p_) {
      case '{': ++p_; return object(depth + 1);
      case '[': ++p_; return array(depth + 1);
      case '"': ++p_; return string_value();
      case 't': return literal("true", Json::value_t::boolean, true);
      case 'f': return literal("false", Json::value_t::boolean, false);
      case 'n': return literal("null", Json::value_t::null, false);
      default: return number();
    }
  }

  Json literal(std::string_view word, Json::value_t type, bool truth) noexcept {
    Json result(type);
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      failed_ = true;
      return result;
    }
    p_ += word.size();
    if (truth) *result.get_ptr<bool*>() = true;
    return result;
  }

  // Where a container stands after an item.
  enum class Next { item, closed, failed };

  // After the opening bracket: false when the container is complete already
  // (empty) or refused (too deep: failed_ is set).
  bool open(std::size_t depth, unsigned char close) noexcept {
    if (depth > max_depth_) {
      failed_ = true;
      return false;
    }
    skip_blanks();
    if (p_ < end_ && *p_ == close) {
      ++p_;
      return false;
    }
    return true;
  }

  // After an item: the closing bracket, or a comma before the next item.
  Next after_item(unsigned char close) noexcept {
    skip_blanks();
    if (p_ == end_) return Next::failed;
    if (*p_ == close) {
      ++p_;
      return Next::closed;
    }
    if (*p_ != ',') return Next::failed;
    ++p_;
    skip_blanks();
    return Next::item;
  }

  // Members go straight into the object's own storage, each value read in
  // place: nothing nested ever touches this object's storage.
  Json object(std::size_t depth) {
    Json result(Json::value_t::object);
    if (!open(depth, '}')) return result;
    Object& members = *result.get_ptr<Object*>();
    members.reserve(kObjectStartCapacity);
    Next next = Next::item;
    while (next == Next::item) {
      if (p_ == end_ || *p_ != '"') break;
      ++p_;
      std::string key;
      if (!string_body(key)) break;
      skip_blanks();
      if (p_ == end_ || *p_ != ':') break;
      ++p_;
      skip_blanks();
      const auto repeated = members.size() <= kLinearKeySearch ? find_member(members, key) : members.end();
      if (repeated != members.end()) {
        if (saw_repeated_key_ != nullptr) *saw_repeated_key_ = true;
        repeated->second = value(depth);  // first position, last value
      } else {
        if (members.size() == members.capacity()) grow(members);
        members.emplace_back(std::move(key), value(depth));
      }
      if (failed_) return result;
      next = after_item('}');
    }
    if (next != Next::closed) {
      failed_ = true;
      return result;
    }
    if (members.size() > kLinearKeySearch && has_repeated_key(members)) {
      if (saw_repeated_key_ != nullptr) *saw_repeated_key_ = true;
      merge_repeated_keys(members);
    }
    return result;
  }

  static Object::iterator find_member(Object& members, const std::string& key) noexcept {
    return std::find_if(members.begin(), members.end(), [&](const auto& entry) { return entry.first == key; });
  }

  // Arrays fill their own storage: Json moves cheaply when it grows.
  Json array(std::size_t depth) {
    Json result(Json::value_t::array);
    if (!open(depth, ']')) return result;
    auto& elements = *result.get_ptr<Json::array_t*>();
    elements.reserve(kArrayStartCapacity);
    Next next = Next::item;
    while (next == Next::item) {
      elements.push_back(value(depth));
      if (failed_) return result;
      next = after_item(']');
    }
    failed_ = next != Next::closed;
    return result;
  }

  Json string_value() {
    Json result(Json::value_t::string);
    if (!string_body(*result.get_ptr<std::string*>())) failed_ = true;
    return result;
  }

  // Reads a string literal after its opening quote into `out`, appending
  // runs of bytes that need no decoding in one go. Works on a local copy of
  // the position: `out` might alias the parser as far as the compiler knows.
  bool string_body(std::string& out) {
    const unsigned char* p = p_;
    const unsigned char* run = p;
    for (;;) {
      p = plain_run_end(p, end_);
      if (p == end_) return false;  // unterminated
      if (*p == '"') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        p_ = p + 1;
        return true;
      }
      if (*p >= 0x80) {
        // Refuses what nlohmann refuses: overlong forms, surrogates, values
        // above U+10FFFF, truncated sequences.
        const std::size_t n = utf8::sequence_length(
            std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end_ - p)), 0);
        if (n == 0) return false;
        p += n;
      } else if (*p == '\\') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        p_ = p + 1;
        if (!escape(out)) return false;
        p = run = p_;
      } else {
        return false;  // raw control character
      }
    }
  }

  // Decodes one escape after its backslash. Kept out of line: escapes are
  // rare, and the scanning loop above stays small.
  [[gnu::noinline]] bool escape(std::string& out) {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // low surrogate without a high one
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one.
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::append_char(out, cp);
    return true;
  }

  bool hex4(std::uint32_t& cp) noexcept {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p_++;
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      cp = cp * 16 + digit;
    }
    return true;
  }

  // Integers become number_unsigned when non-negative and within 64 bits,
  // number_integer when negative and within 64 bits signed; everything else
  // (fraction, exponent, or out of integer range) is a double, rounded to
  // nearest as strtod does.
  Json number() {
    const unsigned char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail();
    const unsigned char* const digits = p_;
    if (*p_ == '0') {
      ++p_;  // no further integer digits may follow a leading zero
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return fail();
    }
    const std::size_t digit_count = static_cast<std::size_t>(p_ - digits);
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail();
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail();
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integral = false;
    }

    if (integral && digit_count <= 20) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const unsigned char* d = digits; d < digits + digit_count; ++d) {
        fits = fits && !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
               !__builtin_add_overflow(magnitude, static_cast<std::uint64_t>(*d - '0'), &magnitude);
      }
      constexpr std::uint64_t kInt64MinMagnitude = std::uint64_t{1} << 63;
      if (fits && !negative) return unsigned_number(magnitude);
      if (fits && magnitude <= kInt64MinMagnitude) {
        return signed_number(static_cast<std::int64_t>(0 - magnitude));  // wraps to the negative value
      }
    }

    double d = 0;
    const auto* const first = reinterpret_cast<const char*>(start);
    const auto* const last = reinterpret_cast<const char*>(p_);
    const auto [ptr, ec] = std::from_chars(first, last, d);
    // Out of range covers overflow to infinity (an error for nlohmann) and
    // underflow; both are left to nlohmann.
    if (ec != std::errc() || ptr != last || !std::isfinite(d)) return fail();
    return float_number(d);
  }

  static Json unsigned_number(std::uint64_t v) noexcept {
    Json result(Json::value_t::number_unsigned);
    *result.get_ptr<std::uint64_t*>() = v;
    return result;
  }

  static Json signed_number(std::int64_t v) noexcept {
    Json result(Json::value_t::number_integer);
    *result.get_ptr<std::int64_t*>() = v;
    return result;
  }

  static Json float_number(double v) noexcept {
    Json result(Json::value_t::number_float);
    *result.get_ptr<double*>() = v;
    return result;
  }

  const unsigned char* p_;
  const unsigned char* const end_;
  const std::size_t max_depth_;
  bool* const saw_repeated_key_;
  bool failed_ = false;
};

}  // namespace

std::optional<nlohmann::ordered_json> fast_parse(std::string_view text, std::size_t max_depth,
                                                 bool* saw_repeated_key) {
  return Parser(text, max_depth, saw_repeated_key).document();
}

}  // namespace tessil::json
