// Storage of values: the render's string arena and its cap, and lists and
// maps built into Bindings beyond the room asked for.
#include <gtest/gtest.h>

#include <string>

#include "engines/jinja/bindings.hpp"
#include "engines/jinja/jinja.hpp"
#include "engines/jinja/runtime/value.hpp"

namespace {

using tessil::jinja::Bindings;
using tessil::jinja::BumpArena;
using tessil::jinja::RenderStrings;
using tessil::jinja::Value;

TEST(JinjaStorage, StringsGoToTheArenaUpToItsCapThenToCountedBuffers) {
  BumpArena arena;
  const RenderStrings strings(arena, 12);
  const Value first = Value::string("12345678");
  const Value second = Value::string("abcdefgh");  // would pass the cap
  const Value third = Value::copy_string("wxyz");   // fits what is left
  EXPECT_EQ(first.as_string(), "12345678");
  EXPECT_EQ(second.as_string(), "abcdefgh");
  EXPECT_EQ(third.as_string(), "wxyz");
  EXPECT_EQ(first.identity(), nullptr);   // no counted holder
  EXPECT_NE(second.identity(), nullptr);  // a counted holder
  EXPECT_EQ(third.identity(), nullptr);
}

TEST(JinjaStorage, NoArenaOutsideARender) {
  {
    BumpArena arena;
    const RenderStrings strings(arena, 1 << 20);
  }
  const Value v = Value::string("after the render");
  EXPECT_NE(v.identity(), nullptr);
  EXPECT_EQ(v.as_string(), "after the render");
}

TEST(JinjaStorage, BindingsListsAndMapsGrowPastTheRoomAskedFor) {
  Bindings b;
  auto& list = b.new_list(1);
  for (int i = 0; i < 100; ++i) list.items.push_back(b.text("item" + std::to_string(i)));
  auto& map = b.new_map(0);
  for (int i = 0; i < 40; ++i) {  // past the size at which maps get an index
    std::string key = "k";
    key += std::to_string(i);  // not "k" + ...: g++ 12 warns falsely (-Wrestrict) on that
    map.entries.emplace_back(b.text(std::move(key)), Value::integer(i));
  }
  b.set("l", Bindings::value_of(list));
  b.set("m", Bindings::value_of(map));
  auto parsed = tessil::jinja::parse("{{ l | length }} {{ l[0] }} {{ l[99] }} {{ m | length }} {{ m.k0 }} {{ m.k39 }}");
  ASSERT_TRUE(parsed.ok());
  const auto out = tessil::jinja::render(**parsed, nlohmann::ordered_json::object(), b);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, "100 item0 item99 40 0 39");
}

}  // namespace
