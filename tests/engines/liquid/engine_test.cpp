// Behaviour the reference cannot judge: error messages with line numbers,
// context conversion, and the limits that stop hostile templates.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engines/liquid/liquid.hpp"

namespace {

using nlohmann::ordered_json;
using tessil::liquid::Limits;
using tessil::liquid::render;

// Renders with an empty object context unless one is given and returns the error message. A
// success is itself a test failure, and then the empty string is returned so that the caller's
// find or compare also fails, rather than reading error() from a result that has none.
std::string error_of(const std::string& source, const ordered_json& context = ordered_json::object()) {
  auto r = render(source, context);
  EXPECT_FALSE(r.ok()) << "rendered: " << (r.ok() ? r.value() : "");
  return r.ok() ? std::string() : r.error().message;
}

TEST(LiquidErrors, CarryKindAndLineNumber) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // In the {% liquid %} case each inner line is a tag, and lines still count from the start of the
  // template: "bogus" is on the third line.
  const Case cases[] = {
      {"a\n\nb\n{% nope %}", "Liquid syntax error (line 4): Unknown tag 'nope'"},
      {"a\n{{ x | shout }}", "Liquid syntax error (line 2): Unknown filter 'shout'"},
      {"{% if a %}\n\n{% endfor %}", "Liquid syntax error (line 3): 'endfor' is not a valid delimiter for if tags. use endif"},
      {"x\n{% for i in y %}", "Liquid syntax error (line 2): 'for' tag was never closed"},
      {"\n\n{{ 1 | divided_by: 0 }}", "Liquid error (line 3): divided by 0"},
      {"\n{% include 'p' %}", "Liquid error (line 2): 'include' is not supported: templates have no file system to load partials from"},
      {"{% liquid\n  assign a = 1\n  bogus x\n%}", "Liquid syntax error (line 3): Unknown tag 'bogus'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.source), c.expected) << c.source;
  }
}

TEST(LiquidErrors, CarryTheirPositionAsData) {
  struct Case {
    const char* source;
    ordered_json context;
    int line;
    int column;
  };
  const Case cases[] = {
      {"a\n\nb\n{% nope %}", ordered_json::object(), 4, 0},
      {"ab\né {{ x", ordered_json::object(), 2, 3},  // unterminated: where it opens, in characters
      {"\n\n{{ 1 | divided_by: 0 }}", ordered_json::object(), 3, 0},
      {"{{ x }}", ordered_json::array(), 0, 0},  // the context, not the template
  };
  for (const Case& c : cases) {
    // The third argument is the name every error carries back, even the context error that has no
    // template position.
    auto r = render(c.source, c.context, "mine.liquid");
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.error().line, c.line) << c.source;
    EXPECT_EQ(r.error().column, c.column) << c.source;
    EXPECT_EQ(r.error().name, "mine.liquid") << c.source;
  }
}

// Filters are looked up while parsing, so the name is rejected although the branch never runs.
TEST(LiquidErrors, UnknownFilterIsRejectedEvenInUntakenBranch) {
  EXPECT_NE(error_of("{% if false %}{{ x | nope }}{% endif %}").find("Unknown filter 'nope'"), std::string::npos);
}

// The largest unsigned 64-bit value cannot be held as a signed 64-bit integer and must fail. The
// signed maximum, even when the JSON stores it as unsigned, renders unchanged.
TEST(LiquidContext, UnsignedAboveInt64IsACleanError) {
  ordered_json ctx = {{"n", 18446744073709551615ULL}};
  EXPECT_NE(error_of("{{ n }}", ctx).find("out of range"), std::string::npos);
  ordered_json ok = {{"n", 9223372036854775807ULL}};
  EXPECT_EQ(render("{{ n }}", ok).value(), "9223372036854775807");
}

// A non-object context such as an array is an error, while null acts as an empty object, so "b"
// renders as nothing.
TEST(LiquidContext, NonObjectContextIsAnErrorAndNullIsEmpty) {
  EXPECT_FALSE(render("x", ordered_json::array()).ok());
  EXPECT_EQ(render("a{{ b }}", nullptr).value(), "a");
}

TEST(LiquidContext, DeepNestingIsRejectedNotOverflowed) {
  ordered_json deep = ordered_json::array();
  // Each pass wraps the previous value in a one-element array, giving 1000 levels of nesting.
  // Converting them must stop with an error and not exhaust the stack.
  for (int i = 0; i < 1000; ++i) deep = ordered_json::array({deep});
  EXPECT_NE(error_of("{{ d }}", {{"d", deep}}).find("nested deeper"), std::string::npos);
}

TEST(LiquidLimits, HostileTemplatesGetErrors) {
  // Loop iterations: ten million in total across nested loops.
  EXPECT_NE(error_of("{% for i in (1..100000) %}{% for j in (1..1000) %}{% endfor %}{% endfor %}")
                .find("too many loop iterations"),
            std::string::npos);
  // A huge range is iterated lazily, so it hits the same limit, not memory.
  EXPECT_NE(error_of("{% for i in (1..9223372036854775807) %}{% endfor %}").find("too many loop iterations"),
            std::string::npos);
  // Output size: doubling a string.
  EXPECT_NE(error_of("{% assign s = 'xxxxxxxxxxxxxxxx' %}{% for i in (1..40) %}{% assign s = s | append: s %}{% endfor %}")
                .find("64 MiB"),
            std::string::npos);
  // Every one of the 200000 iterations replaces each 'a' with a long run of 'b's, so the output
  // grows with each pass until the 64 MiB output cap stops it.
  EXPECT_NE(error_of("{% for i in (1..200000) %}{{ 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' | replace: 'a', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb' }}{% endfor %}")
                .find("64 MiB"),
            std::string::npos);
  // Arrays built by filters.
  EXPECT_NE(error_of("{% assign a = (1..10) | join: ',' | split: ',' %}{% for i in (1..30) %}{% assign a = a | concat: a %}{% endfor %}")
                .find("1000000 elements"),
            std::string::npos);
  // The range holds 100 million elements. Join must refuse it as "range too large" and not build
  // it.
  EXPECT_NE(error_of("{{ (1..100000000) | join }}").find("range too large"), std::string::npos);
  // Work: a loop that rescans or rebuilds a big string, each step under
  // the size limits, stops at the work limit instead of running for minutes.
  const std::string big = "{% assign s = 'xxxxxxxxxxxxxxxx' %}{% for i in (1..22) %}{% assign s = s | append: s %}{% endfor %}";
  // s is 16 characters doubled 22 times, or 16 × 2^22 bytes. Each body below scans or copies all
  // of it, and repeating that 100000 times has to reach the work limit.
  for (const char* loop : {"{% if s contains 'y' %}{% endif %}", "{% assign t = s | remove: 'y' %}",
                           "{% capture c %}{{ s }}{% endcapture %}"}) {
    EXPECT_NE(error_of(big + "{% for i in (1..100000) %}" + loop + "{% endfor %}").find("work limit"),
              std::string::npos)
        << loop;
  }
  // Nesting depth.
  std::string deep;
  // The 500 opened ifs are never closed, yet the message must name the depth, not the missing
  // endif.
  for (int i = 0; i < 500; ++i) deep += "{% if true %}";
  EXPECT_NE(error_of(deep).find("Nesting too deep"), std::string::npos);
  // Integer overflow is an error, not wrap-around.
  EXPECT_NE(error_of("{{ 9223372036854775807 | plus: 1 }}").find("overflow"), std::string::npos);
  // A 20-digit literal is larger than any signed 64-bit integer, so it is rejected when parsed
  // rather than wrapped.
  EXPECT_NE(error_of("{{ 99999999999999999999 }}").find("out of range"), std::string::npos);
}

TEST(LiquidLimits, CallerMayLowerTheLoopAndWorkLimits) {
  // 1001 iterations fail while 1000 pass, which shows the first field caps loop iterations. The
  // second, 1 << 20 = 1048576, is the work limit.
  const Limits low{1000, 1 << 20};
  // The context and the name are left empty, and only the limits are set.
  const auto loops = render("{% for i in (1..1001) %}{% endfor %}", {}, {}, low);
  ASSERT_FALSE(loops.ok());
  EXPECT_NE(loops.error().message.find("more than 1000"), std::string::npos);
  // Found by fuzzing: empty-pattern replaces multiply a string towards the
  // size limit; the default limits allowed seconds of work per render.
  const auto work = render("{{ 'abcdefghij' | replace: '', 'abcdefghij' | replace: '', 'abcdefghij' | replace: '', "
                           "'abcdefghij' | replace: '', 'abcdefghij' | replace: '', 'abcdefghij' | remove: '' }}",
                           {}, {}, low);
  ASSERT_FALSE(work.ok());
  EXPECT_NE(work.error().message.find("work limit"), std::string::npos);
  // Exactly 1000 iterations still render, because only going past the cap is an error.
  EXPECT_TRUE(render("{% for i in (1..1000) %}{{ i }}{% endfor %}", {}, {}, low).ok());
}

TEST(LiquidLimits, MalformedInputNeverCrashes) {
  // Truncated and garbled markup in many shapes: each is rendered or
  // rejected cleanly.
  const std::string pieces[] = {"{{", "}}", "{%", "%}", "{%-", "-%}", "{{-", "-}}", "if", "for", "endif", "endfor",
                                " x ", "|", ":", ",", "'", "\"", "(", ")", "..", "[", "]", ".", "raw", "endraw",
                                "comment", "endcomment", "liquid", "\n", "cycle", "when", "case", "=", "-1", "1.5"};
  const std::size_t n = std::size(pieces);
  // A fixed seed makes the 3000 generated sources the same on every run, so a failing source can
  // be reproduced from its printed text.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string src;
    const int len = 1 + round % 12;
    for (int k = 0; k < len; ++k) {
      // A linear congruential step wraps modulo 2^32 through uint32_t overflow. The pick below
      // shifts off the low 8 bits, whose period is short.
      seed = seed * 1664525u + 1013904223u;
      src += pieces[(seed >> 8) % n];
    }
    // The context gives "x" an array, so generated loops and filters over x have something to
    // iterate.
    auto r = render(src, {{"x", ordered_json::array({1, 2})}});
    if (!r.ok()) {
      // Failing is allowed. The only requirement is that the message starts with "Liquid", which
      // rfind at position 0 tests.
      EXPECT_EQ(r.error().message.rfind("Liquid", 0), 0u) << src;
    }
  }
}

}  // namespace
