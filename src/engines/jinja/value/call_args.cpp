// Binding evaluated call arguments to a Python-style signature, with
// Python's errors for surplus and repeated arguments.
#include "engines/jinja/value/call_args.hpp"

#include <string>

#include "engines/jinja/internal/error.hpp"

namespace tessil::jinja {

// Positional arguments fill the first slots, then each keyword goes to the slot of the parameter
// with its name. For example, with params (a, b), the call f(1, a=2) puts 1 in slot 0, then finds
// slot 0 already filled for 'a' and fails.
Bound bind_args_slow(const CallArgs& args, std::initializer_list<std::string_view> params, std::string_view callee,
                     int line) {
  Bound b;
  const std::size_t n = params.size();
  // This check runs before any slot is filled, so surplus positionals fail rather than landing
  // past the parameters.
  if (args.positional.size() > n)
    fail("too many arguments for " + std::string(callee) + " (takes " + std::to_string(n) + ")", line);
  for (std::size_t i = 0; i < args.positional.size(); ++i) b.slot[i] = &args.positional[i];
  for (const auto& [name, value] : args.keywords) {
    std::size_t i = 0;
    for (std::string_view p : params) {
      if (p == name) break;
      ++i;
    }
    // The index reaches n only when no parameter name matched.
    if (i == n)
      fail("too many arguments for " + std::string(callee) + ": unexpected keyword argument '" + std::string(name) +
               "'",
           line);
    if (b.slot[i] != nullptr)
      fail(std::string(callee) + " got multiple values for argument '" + std::string(name) + "'", line);
    b.slot[i] = &value;
  }
  return b;
}

}  // namespace tessil::jinja
