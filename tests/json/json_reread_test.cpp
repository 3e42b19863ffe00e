// reread_in_place must predict what the reader makes of the writer's text:
// every case is checked against parse_json_text(dump_compact(value)).
#include "json/json_reread.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/json_input.hpp"
#include "json/json_text.hpp"

namespace tessil::json {
namespace {

// Builds members k0, k1, … k(n-1) and then appends a second "k0" straight onto the entries with
// emplace_back, so both "k0" members stay. For example, 3 gives k0, k1, k2, k0, which is four
// entries, and the dumped text repeats a key.
Json object_with_repeated_key(std::size_t members) {
  Json o = Json::object();
  auto& entries = o.get_ref<Json::object_t&>();
  for (std::size_t i = 0; i < members; ++i) {
    std::string key = "k";  // appended: GCC 12 reports a false -Wrestrict on "k" + string
    key += std::to_string(i);
    entries.emplace_back(std::move(key), Json(i));
  }
  entries.emplace_back("k0", Json("again"));
  return o;
}

// Each pass wraps the previous value in a one-element array: depth 0 gives 1, and depth 2 gives
// [[1]].
Json nested_arrays(std::size_t depth) {
  Json v = 1;
  for (std::size_t i = 0; i < depth; ++i) v = Json::array({std::move(v)});
  return v;
}

// Equal as JSON values is not enough: 1 and 1u compare equal.
bool same_types(const Json& a, const Json& b) {
  // Comparing sizes first keeps the index and iterator walks below within b's bounds.
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_types(a[i], b[i])) return false;
  } else if (a.is_object()) {
    // Walks both objects in step and compares keys in stored order, so the same members in a
    // different order count as different.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x.key() != y.key() || !same_types(x.value(), y.value())) return false;
  }
  return true;
}

TEST(JsonReread, PredictsTheReader) {
  struct Case {
    const char* name;
    Json value;
  };
  // The last six cases make the reader refuse the text or merge keys.
  const Case cases[] = {
      {"scalars", Json::array({nullptr, true, 0, -1, std::uint64_t{7}, 2.5, "t\u00e9xt"})},
      {"signed non-negative", Json(std::int64_t{42})},
      {"signed minimum", Json(std::numeric_limits<std::int64_t>::min())},
      {"non-finite floats", Json::array({std::nan(""), INFINITY, -INFINITY})},
      {"binary", Json::binary({1, 2, 3})},
      {"nested", Json::parse(R"({"a":[1,{"b":-0.0,"c":[]}],"d":{}})")},
      {"invalid UTF-8 string", Json("a\xff")},
      {"invalid UTF-8 key", Json::object({{"k\xc3", 1}})},
      {"small object repeating a key", object_with_repeated_key(3)},
      {"large object repeating a key", object_with_repeated_key(40)},
      {"at the depth limit", nested_arrays(kMaxJsonDepth)},
      {"past the depth limit", nested_arrays(kMaxJsonDepth + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = dump_compact(c.value);
    const auto read = parse_json_text(text);
    Json predicted = c.value;
    // reread_in_place rewrites predicted in place; a false result means it declines to predict.
    if (reread_in_place(predicted, kMaxJsonDepth)) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(predicted, read.value());
      // EXPECT_EQ alone would pass when only the numeric kind differs, such as 1 against 1u.
      EXPECT_TRUE(same_types(predicted, read.value()));
      // The adjusted value must still dump to the very text the reader saw.
      EXPECT_EQ(dump_compact(predicted), text);
    } else {
      // Declined: the reader refuses the text or merges keys.
      EXPECT_TRUE(!read.ok() || read.value() != c.value);
      EXPECT_EQ(dump_compact(predicted), text);
    }
  }
}

}  // namespace
}  // namespace tessil::json
