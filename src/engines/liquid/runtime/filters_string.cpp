// String filters. Inputs and arguments are converted with to_text; lengths
// and positions count characters, not bytes.
#include <algorithm>
#include <string>

#include "engines/liquid/runtime/filters.hpp"
#include "engines/liquid/runtime/format.hpp"
#include "engines/liquid/syntax/lexer.hpp"
#include "engines/liquid/limits.hpp"
#include "engines/liquid/runtime/number.hpp"
#include "unicode/case_map.hpp"
#include "unicode/utf8.hpp"

namespace tessil::liquid {
namespace {

// This is the shared error for any result that would pass limits::kMaxOutputBytes.
FilterResult too_long() { return unexpected(std::string("string exceeds the limit of 64 MiB")); }

// The case filters call Ruby's String methods; a character may grow
// (upcase of "ß" is "SS").
FilterResult case_mapped(std::string mapped) {
  // The size is checked after mapping because mapping can lengthen the text.
  if (mapped.size() > limits::kMaxOutputBytes) return too_long();
  return Value(std::move(mapped));
}

// Calls `word` with each run of non-space characters of `s` in order while it
// returns true; false when a call stopped it.
template <class Word>
bool each_word(std::string_view s, Word word) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_strip_space(s[i])) ++i;
    // Trailing spaces end the scan without producing an empty word.
    if (i >= s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && !is_strip_space(s[i])) ++i;
    if (!word(s.substr(start, i - start))) return false;
  }
  return true;
}

// The truncating filters' arguments: how much to keep (`fallback` when
// absent) and the ellipsis ("..." when absent).
struct Truncation {
  std::int64_t count;
  std::string ellipsis;
};

Result<Truncation, std::string> truncation_args(const FilterArgs& a, std::int64_t fallback) {
  std::int64_t count = fallback;
  if (a.count > 0) {
    auto n = to_integer(a[0]);
    if (!n) return unexpected(n.error());
    count = n.value();
  }
  // The "..." default applies only when the second argument is absent. An explicit empty string
  // gives no ellipsis.
  return Truncation{count, a.count > 1 ? to_text(a[1]) : std::string("...")};
}

// Replaces the first (or every) occurrence of `from` with `to`; an empty
// `from` matches before every character and at the end.
FilterResult replace_impl(const std::string& s, const std::string& from, const std::string& to, bool all) {
  std::string out;
  if (from.empty()) {
    // The first match of an empty `from` lies before the first character, so `to` is simply
    // prepended.
    if (!all) return Value(to + s);
    const std::size_t chars = utf8::count_chars(s);
    // The size is checked up front: one `to` per character plus one at the end. "ab" with "-"
    // gives "-a-b-", which is 3 * 1 + 2 = 5 bytes.
    if ((chars + 1) * to.size() + s.size() > limits::kMaxOutputBytes) return too_long();
    std::size_t i = 0;
    while (i < s.size()) {
      out += to;
      const std::size_t start = i;
      // Advances by a whole UTF-8 character so a multi-byte character is never split by an
      // insertion.
      utf8::next_char(s, i);
      out.append(s, start, i - start);
    }
    out += to;
    return Value(std::move(out));
  }
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    // The size is checked after each replacement, so runaway growth stops before the whole string
    // is built.
    if (out.size() > limits::kMaxOutputBytes) return too_long();
    // The search resumes after the match, so matches never overlap: replacing "aa" with "b" in
    // "aaa" gives "ba".
    pos = hit + from.size();
    if (!all) break;
  }
  out.append(s, pos);
  return Value(std::move(out));
}

// A missing argument reads as empty text. With no arguments, filter_replace therefore takes the
// empty-`from` branch.
std::string arg_text(const FilterArgs& a, std::size_t i) { return i < a.count ? to_text(a[i]) : std::string(); }

}  // namespace

FilterResult filter_downcase(const Value& in, const FilterArgs&) {
  return case_mapped(unicode::lower(to_text(in), unicode::CaseRules::ruby));
}

FilterResult filter_upcase(const Value& in, const FilterArgs&) {
  return case_mapped(unicode::upper(to_text(in), unicode::CaseRules::ruby));
}

FilterResult filter_capitalize(const Value& in, const FilterArgs&) {
  return case_mapped(unicode::capitalize(to_text(in), unicode::CaseRules::ruby));
}

FilterResult filter_replace(const Value& in, const FilterArgs& a) {
  return replace_impl(to_text(in), arg_text(a, 0), arg_text(a, 1), true);
}
FilterResult filter_replace_first(const Value& in, const FilterArgs& a) {
  return replace_impl(to_text(in), arg_text(a, 0), arg_text(a, 1), false);
}
FilterResult filter_remove(const Value& in, const FilterArgs& a) {
  return replace_impl(to_text(in), arg_text(a, 0), std::string(), true);
}
FilterResult filter_remove_first(const Value& in, const FilterArgs& a) {
  return replace_impl(to_text(in), arg_text(a, 0), std::string(), false);
}

FilterResult filter_append(const Value& in, const FilterArgs& a) {
  std::string s = to_text(in);
  const std::string tail = to_text(a[0]);
  // The size is checked before concatenating, so an over-limit string is never built.
  if (s.size() + tail.size() > limits::kMaxOutputBytes) return too_long();
  s += tail;
  return Value(std::move(s));
}

FilterResult filter_prepend(const Value& in, const FilterArgs& a) {
  // Here the argument comes first and the input follows it.
  std::string s = to_text(a[0]);
  const std::string tail = to_text(in);
  if (s.size() + tail.size() > limits::kMaxOutputBytes) return too_long();
  s += tail;
  return Value(std::move(s));
}

FilterResult filter_strip(const Value& in, const FilterArgs&) {
  return Value(strip_right(strip_left(to_text(in))));
}
FilterResult filter_lstrip(const Value& in, const FilterArgs&) { return Value(strip_left(to_text(in))); }
FilterResult filter_rstrip(const Value& in, const FilterArgs&) { return Value(strip_right(to_text(in))); }

FilterResult filter_strip_newlines(const Value& in, const FilterArgs&) {
  std::string out;
  for (char c : to_text(in)) {
    if (c != '\n' && c != '\r') out += c;
  }
  return Value(std::move(out));
}

FilterResult filter_newline_to_br(const Value& in, const FilterArgs&) {
  const std::string s = to_text(in);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Skips the '\r' of a "\r\n" so the following '\n' alone emits the break. A lone '\r' is
    // copied unchanged.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // "\r\n" is one line break
    if (s[i] == '\n') out += "<br />\n";
    else out += s[i];
    if (out.size() > limits::kMaxOutputBytes) return too_long();
  }
  return Value(std::move(out));
}

FilterResult filter_truncate(const Value& in, const FilterArgs& a) {
  if (in.is_nil()) return Value();
  const std::string s = to_text(in);
  auto args = truncation_args(a, 50);
  if (!args) return unexpected(args.error());
  const std::int64_t length = args.value().count;
  const std::string& ellipsis = args.value().ellipsis;
  const auto chars = static_cast<std::int64_t>(utf8::count_chars(s));
  // Text that already fits is returned without an ellipsis.
  if (chars <= length) return Value(s);
  // The ellipsis counts toward the length: "Hello world" with 5 has 11 characters, so keep = 5 - 3
  // = 2 and the result is "He...".
  std::int64_t keep = length - static_cast<std::int64_t>(utf8::count_chars(ellipsis));
  // When the ellipsis is longer than the length, the result is the ellipsis alone.
  if (keep < 0) keep = 0;
  std::size_t i = 0;
  for (std::int64_t k = 0; k < keep && i < s.size(); ++k) utf8::next_char(s, i);
  return Value(s.substr(0, i) + ellipsis);
}

FilterResult filter_truncatewords(const Value& in, const FilterArgs& a) {
  if (in.is_nil()) return Value();
  const std::string s = to_text(in);
  auto args = truncation_args(a, 15);
  if (!args) return unexpected(args.error());
  // At least one word is always kept, even for a count of zero or less.
  const std::int64_t words = std::max<std::int64_t>(args.value().count, 1);
  const std::string& ellipsis = args.value().ellipsis;
  // Words are runs of non-space characters; the result joins the first
  // `words` of them with single spaces.
  std::string out;
  std::int64_t found = 0;
  const bool all = each_word(s, [&](std::string_view word) {
    // Reaching a word past the limit proves more text remained, so the truncated form with the
    // ellipsis is used. If every word fits, the input is returned with its original spacing.
    if (found == words) return false;
    if (found > 0) out += ' ';
    out.append(word);
    ++found;
    return true;
  });
  return all ? Value(s) : Value(out + ellipsis);
}

FilterResult filter_split(const Value& in, const FilterArgs& a) {
  const std::string s = to_text(in);
  const std::string sep = to_text(a[0]);
  Array parts;
  // An empty separator splits the text into single UTF-8 characters.
  if (sep.empty()) {
    std::size_t i = 0;
    while (i < s.size()) {
      const std::size_t start = i;
      utf8::next_char(s, i);
      parts.emplace_back(std::string_view(s).substr(start, i - start));
      if (parts.size() > limits::kMaxCollectionSize) return unexpected(std::string("split produces too many elements"));
    }
    return Value(std::move(parts));
  }
  // A single space splits on runs of white space, ignoring leading ones.
  if (sep == " ") {
    const bool all = each_word(s, [&](std::string_view word) {
      parts.emplace_back(word);
      // Returning false once the limit is passed stops each_word and turns into the error below.
      return parts.size() <= limits::kMaxCollectionSize;
    });
    if (!all) return unexpected(std::string("split produces too many elements"));
    return Value(std::move(parts));
  }
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(sep, pos);
    if (hit == std::string::npos) {
      // The remainder after the last separator becomes the last field, even when it is empty.
      parts.emplace_back(std::string_view(s).substr(pos));
      break;
    }
    parts.emplace_back(std::string_view(s).substr(pos, hit - pos));
    if (parts.size() > limits::kMaxCollectionSize) return unexpected(std::string("split produces too many elements"));
    pos = hit + sep.size();
  }
  // Trailing empty fields are dropped.
  while (!parts.empty() && parts.back().as_string().empty()) parts.pop_back();
  return Value(std::move(parts));
}

FilterResult filter_slice(const Value& in, const FilterArgs& a) {
  auto start_r = to_integer(a[0]);
  if (!start_r) return unexpected(start_r.error());
  std::int64_t length = 1;
  if (a.count > 1) {
    auto l = to_integer(a[1]);
    if (!l) return unexpected(l.error());
    length = l.value();
  }
  std::int64_t start = start_r.value();
  if (in.is_array()) {
    const Array& arr = in.as_array();
    const auto n = static_cast<std::int64_t>(arr.size());
    // A negative start counts from the end: -2 on 5 elements is 3.
    if (start < 0) start += n;
    // Start equal to the size is allowed and gives an empty result.
    if (start < 0 || start > n || length < 0) return Value();
    // The inner min keeps start + length from overflowing when length is huge.
    const std::int64_t end = std::min(n, start + std::min(length, n));
    return Value(Array(arr.begin() + start, arr.begin() + end));
  }
  const std::string s = to_text(in);
  const auto n = static_cast<std::int64_t>(utf8::count_chars(s));
  if (start < 0) start += n;
  if (start < 0 || start > n || length < 0) return Value();
  std::size_t i = 0;
  // `start` is at most the character count here, so these steps stay inside the string.
  for (std::int64_t k = 0; k < start; ++k) utf8::next_char(s, i);
  std::size_t j = i;
  for (std::int64_t k = 0; k < length && j < s.size(); ++k) utf8::next_char(s, j);
  return Value(s.substr(i, j - i));
}

}  // namespace tessil::liquid
