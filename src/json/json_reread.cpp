// reread_in_place: a JSON value turned into what its own text parses back to, or false where only the parser knows.
#include "json/json_reread.hpp"

#include <cmath>
#include <cstdint>

#include "json/json_keys.hpp"
#include "unicode/utf8.hpp"

namespace tessil::json {

bool reread_in_place(Json& value, std::size_t max_depth) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::number_integer: {
      // The parser reads every integer without a minus sign as unsigned.
      const auto n = value.get<std::int64_t>();
      if (n >= 0) value = static_cast<std::uint64_t>(n);
      return true;
    }
    case T::number_float:
      // Written as null: JSON has no spelling for them.
      if (!std::isfinite(value.get<double>())) value = nullptr;
      return true;
    case T::binary:
    case T::discarded: value = nullptr; return true;
    case T::string: return utf8::is_valid(value.get_ref<const std::string&>());
    case T::array:
      if (max_depth == 0) return false;
      for (Json& element : value)
        if (!reread_in_place(element, max_depth - 1)) return false;
      return true;
    case T::object: {
      if (max_depth == 0) return false;
      auto& entries = value.get_ref<Json::object_t&>();
      if (has_repeated_key(entries)) return false;
      for (auto& [key, element] : entries)
        if (!utf8::is_valid(key) || !reread_in_place(element, max_depth - 1)) return false;
      return true;
    }
    default: return true;  // null, booleans, unsigned integers
  }
}

}  // namespace tessil::json
