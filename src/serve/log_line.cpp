// The request log's line: escaping of whatever comes from the request.
#include "serve/log_line.hpp"

namespace tessil::serve {

std::string log_escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string log_line(std::string_view method, std::string_view target, int status) {
  // The query may hold anything a client chose to put there; the log keeps
  // to the path.
  const std::string_view path = target.substr(0, target.find('?'));
  return log_escaped(method) + " " + log_escaped(path) + " " + std::to_string(status);
}

}  // namespace tessil::serve
