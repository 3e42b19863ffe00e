// Access: the bearer token check of every request but GET /health.
#include "serve/access.hpp"

#include <cstddef>

namespace tessil::serve {
namespace {

// Compares in time that does not depend on where the strings differ.
bool same_key(std::string_view given, std::string_view key) {
  unsigned diff = given.size() != key.size();
  for (std::size_t i = 0; i < key.size(); ++i)
    diff |= static_cast<unsigned char>(i < given.size() ? given[i] : 0) ^ static_cast<unsigned char>(key[i]);
  return diff == 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool authorized(std::string_view authorization, std::string_view key) {
  if (key.empty()) return true;
  constexpr std::string_view kScheme = "bearer";
  // Auth schemes are case-insensitive (RFC 9110 11.1).
  if (authorization.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if ((authorization[i] | 0x20) != kScheme[i]) return false;
  std::string_view token = authorization.substr(kScheme.size());
  if (!is_blank(token.front())) return false;
  while (!token.empty() && is_blank(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
  return same_key(token, key);
}

}  // namespace tessil::serve
