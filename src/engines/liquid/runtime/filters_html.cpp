// HTML and URL filters.
#include <cctype>
#include <string>

#include "engines/liquid/runtime/filters.hpp"
#include "engines/liquid/runtime/format.hpp"

namespace tessil::liquid {
namespace {

// Appends the entity for each of the five characters that are special in HTML text and attribute
// values, and returns true. Any other character is left for the caller to append, so filter_escape
// and filter_escape_once share one table.
bool escape_char(char c, std::string& out) {
  switch (c) {
    case '&': out += "&amp;"; return true;
    case '<': out += "&lt;"; return true;
    case '>': out += "&gt;"; return true;
    case '"': out += "&quot;"; return true;
    case '\'': out += "&#39;"; return true;
    default: return false;
  }
}

// Length of an entity (`&name;` with letters only, or `&#123;`) starting at
// `i`, or 0. Hexadecimal references are escaped again, like the reference.
std::size_t entity_length(const std::string& s, std::size_t i) {
  // `i` points at the '&' and scanning starts after it. For "&amp;x" at 0, j runs over "amp" to 4,
  // s[4] is ';', and the length is 4 + 1 - 0 = 5.
  std::size_t j = i + 1;
  const bool numeric = j < s.size() && s[j] == '#';
  if (numeric) ++j;
  const std::size_t start = j;
  while (j < s.size() && (numeric ? std::isdigit(static_cast<unsigned char>(s[j]))
                                  : std::isalpha(static_cast<unsigned char>(s[j]))))
    ++j;
  // "&;" and "&#;" have no name or digits, so they count as no entity and their '&' gets escaped.
  if (j == start) return 0;
  return j < s.size() && s[j] == ';' ? j + 1 - i : 0;
}

// Returns the value of one hexadecimal digit in either case, or -1 so the caller can refuse a
// malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowercases the characters of `s` before comparing, so `prefix` must be written in lower case.
// "<SCRIPT" matches "<script" this way.
bool starts_with_ci(const std::string& s, std::size_t i, std::string_view prefix) {
  if (s.size() - i < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(s[i + k])) != prefix[k]) return false;
  }
  return true;
}

}  // namespace

FilterResult filter_escape(const Value& in, const FilterArgs&) {
  // Nil input stays nil rather than becoming empty text.
  if (in.is_nil()) return Value();
  const std::string s = to_text(in);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (!escape_char(c, out)) out += c;
  }
  return Value(std::move(out));
}

FilterResult filter_escape_once(const Value& in, const FilterArgs&) {
  const std::string s = to_text(in);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      // A well-formed entity is copied verbatim, so "&amp;" stays "&amp;" instead of becoming
      // "&amp;amp;". A bare '&' falls through and is escaped.
      if (const std::size_t n = entity_length(s, i)) {
        out.append(s, i, n);
        // Uses n - 1 because the loop's ++i supplies the last step.
        i += n - 1;
        continue;
      }
    }
    if (!escape_char(s[i], out)) out += s[i];
  }
  return Value(std::move(out));
}

FilterResult filter_url_encode(const Value& in, const FilterArgs&) {
  if (in.is_nil()) return Value();
  const std::string s = to_text(in);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps bytes above 0x7F as valid table indices: 0xC3 gives hex[12]
  // and hex[3], which is "%C3".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return Value(std::move(out));
}

FilterResult filter_url_decode(const Value& in, const FilterArgs&) {
  if (in.is_nil()) return Value();
  const std::string s = to_text(in);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return Value(std::move(out));
}

// Drops <script>, <style> and comments with their contents, then every tag.
FilterResult filter_strip_html(const Value& in, const FilterArgs&) {
  const std::string s = to_text(in);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '<') {
      out += s[i++];
      continue;
    }
    std::size_t end = std::string::npos;
    if (s.compare(i, 4, "<!--") == 0) {
      end = s.find("-->", i + 4);
      if (end != std::string::npos) end += 3;
    } else if (starts_with_ci(s, i, "<script")) {
      end = s.find("</script>", i);  // case of the closing tag as written
      if (end != std::string::npos) end += 9;
    } else if (starts_with_ci(s, i, "<style")) {
      end = s.find("</style>", i);
      if (end != std::string::npos) end += 8;
    }
    // Reached for an ordinary tag, and also for a comment, script or style with no closing. The
    // tag then ends at the next '>', so "<script>x" loses only "<script>" and keeps "x".
    if (end == std::string::npos) {
      const std::size_t close = s.find('>', i + 1);
      // A '<' with no later '>' is kept as text, so "a < b" passes through.
      if (close == std::string::npos) {
        out += s[i++];
        continue;
      }
      end = close + 1;
    }
    i = end;
  }
  return Value(std::move(out));
}

}  // namespace tessil::liquid
