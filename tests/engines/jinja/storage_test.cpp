// Storage of values: the render's string arena and its cap, the reference
// counts of shared objects, and lists and maps built into Bindings beyond
// the room asked for.
#include <gtest/gtest.h>

#include <string>

#include "engines/jinja/bindings.hpp"
#include "engines/jinja/jinja.hpp"
#include "engines/jinja/internal/ref.hpp"
#include "engines/jinja/internal/render_scope.hpp"
#include "engines/jinja/value/value.hpp"

namespace {

using tessil::jinja::Bindings;
using tessil::jinja::RenderScope;
using tessil::jinja::Value;

TEST(JinjaStorage, StringsGoToTheArenaUpToItsCapThenToCountedBuffers) {
  const RenderScope scope({}, 12);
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
    const RenderScope outer;
    {
      const RenderScope inner;
      EXPECT_EQ(RenderScope::active(), &inner);
    }
    EXPECT_EQ(RenderScope::active(), &outer);
  }
  EXPECT_EQ(RenderScope::active(), nullptr);
  const Value v = Value::string("after the render");
  EXPECT_NE(v.identity(), nullptr);
  EXPECT_EQ(v.as_string(), "after the render");
}

// Counts how often it is destroyed.
struct Tracked {
  explicit Tracked(int* destroyed) : destroyed(destroyed) {}
  ~Tracked() { ++*destroyed; }
  int* destroyed;
};

TEST(JinjaStorage, CountedObjectsDieWithTheirLastReferenceWeakOnesOnlyObserve) {
  using tessil::jinja::make_ref;
  using tessil::jinja::Ref;
  using tessil::jinja::WeakRef;
  int destroyed = 0;
  WeakRef<Tracked> weak;
  {
    Ref<Tracked> a = make_ref<Tracked>(&destroyed);
    weak = WeakRef<Tracked>(a);
    Ref<void> erased = a;  // counts like any other reference
    EXPECT_EQ(a.use_count(), 2u);
    a = Ref<Tracked>();
    EXPECT_EQ(destroyed, 0);
    EXPECT_FALSE(weak.expired());
    EXPECT_TRUE(static_cast<bool>(weak.lock()));
    Ref<void> moved = std::move(erased);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(static_cast<bool>(weak.lock()));

  // An unowned reference neither counts nor destroys.
  Tracked kept(&destroyed);
  {
    const Ref<Tracked> u = tessil::jinja::unowned(&kept);
    const Ref<Tracked> copy = u;  // NOLINT: the copy is the point
    EXPECT_EQ(copy.use_count(), 0u);
    EXPECT_TRUE(WeakRef<Tracked>(copy).expired());
  }
  EXPECT_EQ(destroyed, 1);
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

// Short texts are compared by overlapping loads: a differing byte is found
// at every position of every size around the load widths.
TEST(JinjaStorage, SameBytesFindsADifferenceAnywhere) {
  for (std::size_t n = 0; n <= 24; ++n) {
    const std::string a(n, 'a');
    EXPECT_TRUE(tessil::jinja::same_bytes(a.data(), std::string(a).data(), n)) << n;
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = 'b';
      EXPECT_FALSE(tessil::jinja::same_bytes(a.data(), b.data(), n)) << n << " at " << i;
    }
  }
}

// A template keeps its name, source, constants and symbol table in its own
// arena, starting in a block it holds: all must survive growing past that
// block (many names, many constants, a source larger than the block).
TEST(JinjaStorage, TemplateStorageGrowsPastItsFirstBlock) {
  const std::string name(40, 'n');  // too long to be stored inline by a string
  for (const int n : {1, 40, 300, 3000}) {
    std::string source, expected;
    for (int i = 0; i < n; ++i) {  // one line each, "\r\n" inside the tag
      const std::string k = std::to_string(i);
      source += "{% set v";
      source += k + " = 'c" + k + "'\r\n%}";
    }
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(i);
      source += "{{ v";
      source += k + " }}";
      expected += 'c';
      expected += k;
    }
    source += "{{ from_context }}";
    expected += "!";
    auto parsed = tessil::jinja::parse(source, name);
    ASSERT_TRUE(parsed.ok()) << n << ": " << parsed.error().message;
    EXPECT_TRUE(tessil::jinja::reads_variable(**parsed, "from_context")) << n;
    std::string unnamed = "v";
    unnamed += std::to_string(n);  // not "v" + ...: g++ 12 warns falsely (-Wrestrict) on that
    EXPECT_FALSE(tessil::jinja::reads_variable(**parsed, unnamed)) << n;
    const auto out = tessil::jinja::render(**parsed, {{"from_context", "!"}});
    ASSERT_TRUE(out.ok()) << n << ": " << out.error().message;
    EXPECT_EQ(*out, expected) << n;
    // Positions are found in the stored (normalised) source: the "}}"
    // that ends the operand-less "+" on the line after the last one.
    const auto bad = tessil::jinja::parse(source + "\r\n{{ 1 + }}", name);
    ASSERT_FALSE(bad.ok()) << n;
    EXPECT_EQ(bad.error().line, n + 2) << n;
    EXPECT_EQ(bad.error().column, 8) << n;
    EXPECT_EQ(bad.error().name, name) << n;
  }
}

}  // namespace
