// The fast JSON reader against nlohmann's parser: whatever it accepts,
// nlohmann must accept and read into the same value, node for node (same
// types, same key order, doubles bit for bit). Declining is always allowed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_parse.hpp"

namespace {

using Json = nlohmann::ordered_json;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_same(const Json& a, const Json& b) {
  check(a.type() == b.type());
  switch (a.type()) {
    case Json::value_t::object: {
      check(a.size() == b.size());
      auto ib = b.begin();
      for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
        check(ia.key() == ib.key());
        check_same(ia.value(), ib.value());
      }
      break;
    }
    case Json::value_t::array:
      check(a.size() == b.size());
      for (std::size_t i = 0; i < a.size(); ++i) check_same(a[i], b[i]);
      break;
    case Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      check(std::memcmp(&x, &y, sizeof x) == 0);
      break;
    }
    default: check(a == b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fast = tessil::json::fast_parse(text, 128);
  if (!fast) return 0;
  const Json reference = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  check(!reference.is_discarded());
  check_same(*fast, reference);
  return 0;
}
