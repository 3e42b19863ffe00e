// The names a chat template's source could use as top-level variables, so
// that a render can leave alone a context value the template cannot read.
//
// The engine reads a context variable only through a name written in the
// template, and names are identifiers. A value whose key is an identifier
// that appears nowhere in the source as a word cannot be read; converting it
// into engine values (often the largest part of a context, a list of tool
// schemas say) would be thrown away. The test errs one way only: any run of
// identifier characters counts as a word (text, strings and comments too),
// so a name is never taken for unused when the template may read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane_py {

class TemplateNames {
 public:
  explicit TemplateNames(std::string_view source);

  // False only when `key` is an ASCII identifier that the source never
  // writes as a word.
  bool may_read(std::string_view key) const;

 private:
  std::vector<std::string> words_;  // sorted, unique
};

}  // namespace orvane_py
