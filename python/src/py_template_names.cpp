#include "py_template_names.hpp"

#include <algorithm>

namespace orvane_py {

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

TemplateNames::TemplateNames(std::string_view source) {
  std::size_t i = 0;
  while (i < source.size()) {
    if (!word_char(source[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < source.size() && word_char(source[end])) ++end;
    // "1tools" may lex as a number and then a name: the name starts after
    // the digits.
    std::size_t start = i;
    while (start < end && digit(source[start])) ++start;
    if (start < end) words_.emplace_back(source.substr(start, end - start));
    i = end;
  }
  std::sort(words_.begin(), words_.end());
  words_.erase(std::unique(words_.begin(), words_.end()), words_.end());
}

bool TemplateNames::may_read(std::string_view key) const {
  // Anything but an ASCII identifier is kept: no shortcut is taken for it.
  if (key.empty() || digit(key[0])) return true;
  for (char c : key)
    if (!word_char(c)) return true;
  return std::binary_search(words_.begin(), words_.end(), key,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

}  // namespace orvane_py
