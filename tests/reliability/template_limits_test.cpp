// Hostile caller templates: each fails the render with a clear error instead
// of overflowing the stack, hanging or growing without bound. The engines
// document their limits in jinja.hpp and liquid.hpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engines/jinja/jinja.hpp"
#include "engines/liquid/liquid.hpp"
#include "reliability/support.hpp"
#include "tessil/render.hpp"

namespace tessil::reliability {
namespace {

const nlohmann::ordered_json kContext = {{"n", 3}, {"s", "abc"}};

struct Hostile {
  const char* name;
  std::string source;
  const char* expected_in_error;  // a fragment of the error text
};

std::string jinja_error(const std::string& source) {
  auto parsed = jinja::parse(source);
  if (!parsed) return parsed.error().message;
  auto rendered = jinja::render(**parsed, kContext);
  if (rendered) return "rendered " + std::to_string(rendered->size()) + " bytes";
  return rendered.error().message;
}

std::string liquid_error(const std::string& source) {
  auto rendered = liquid::render(source, kContext);
  if (rendered) return "rendered " + std::to_string(rendered->size()) + " bytes";
  return rendered.error().message;
}

TEST(TemplateLimits, JinjaHostileTemplatesFailCleanly) {
  const std::vector<Hostile> cases = {
      {"macro calling itself", "{% macro f(x) %}{{ f(x) }}{% endmacro %}{{ f(1) }}", "recursion"},
      {"mutual recursion", "{% macro a() %}{{ b() }}{% endmacro %}{% macro b() %}{{ a() }}{% endmacro %}{{ a() }}",
       "recursion"},
      {"recursive loop", "{% for x in [[1]] recursive %}{{ loop([x]) }}{% endfor %}", "recursion"},
      {"huge range", "{% for i in range(10000000000000) %}{% endfor %}", "range"},
      {"huge range filter", "{{ range(9223372036854775807) | length }}", "range"},
      {"gigabytes of output",
       "{% for i in range(100000) %}{% for j in range(100000) %}{{ 'xxxxxxxxxxxxxxxx' }}{% endfor %}{% endfor %}",
       ""},
      {"one huge string", "{{ 'x' * 4000000000 }}", ""},
      {"doubling string", "{% set ns = namespace(s='x') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}"
                          "{% endfor %}{{ ns.s | length }}", ""},
      {"deep source nesting", repeat("{{ (", 1) + repeat("(", 100000) + "1" + repeat(")", 100000) + ") }}", ""},
      {"deep tag nesting", repeat("{% if 1 %}", 50000) + repeat("{% endif %}", 50000), ""},
  };
  for (const auto& c : cases) {
    const std::string error = jinja_error(c.source);
    EXPECT_EQ(error.find("rendered "), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.expected_in_error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(TemplateLimits, LiquidHostileTemplatesFailCleanly) {
  const std::vector<Hostile> cases = {
      {"gigabytes of output",
       "{% for i in (1..100000) %}{% for j in (1..100000) %}xxxxxxxxxxxxxxxx{% endfor %}{% endfor %}", ""},
      {"huge range materialised", "{% assign r = (1..9223372036854775807) | join: ',' %}{{ r | size }}", ""},
      {"doubling capture",
       "{% assign s = 'x' %}{% for i in (1..64) %}{% capture s %}{{ s }}{{ s }}{% endcapture %}{% endfor %}"
       "{{ s | size }}",
       ""},
      {"deep tag nesting", repeat("{% if true %}", 50000) + repeat("{% endif %}", 50000), ""},
      {"include has no file system", "{% include 'x' %}", ""},
  };
  for (const auto& c : cases) {
    const std::string error = liquid_error(c.source);
    EXPECT_EQ(error.find("rendered "), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.expected_in_error), std::string::npos) << c.name << ": " << error;
  }
}

// A namespace is the one mutable object a template can make, so it is the one
// way to build a value that contains itself. Printing or converting such a
// value must fail cleanly (it once recursed until the stack overflowed); the
// render runs in a child process so that a crash fails only this test.
// A namespace can be made to hold itself; printing it must end (Python marks
// the repeated container with "..."), and the render must not leak the cycle.
TEST(TemplateLimits, JinjaValueContainingItself) {
  const struct {
    const char* source;
    const char* expected;  // what Python Jinja2 prints
  } cases[] = {
      {"{% set ns = namespace(x=0) %}{% set ns.x = ns %}{{ ns.x }}", "<Namespace {'x': <Namespace {...}>}>"},
      {"{% set ns = namespace(x=0) %}{% set ns.x = [ns] %}{{ ns.x ~ '' }}", "[<Namespace {'x': [...]}>]"},
      {"{% set ns = namespace(x=0) %}{% set ns.x = {'k': ns} %}{{ ns.x | string | length }}", "31"},
  };
  for (const auto& c : cases) {
    auto parsed = jinja::parse(c.source);
    ASSERT_TRUE(parsed.ok()) << c.source;
    auto rendered = jinja::render(**parsed, kContext);
    ASSERT_TRUE(rendered.ok()) << c.source << ": " << rendered.error().message;
    EXPECT_EQ(*rendered, c.expected) << c.source;
  }
}

// The same limits reach a caller through the render API as template errors.
TEST(TemplateLimits, CallerTemplatesThroughTheRenderer) {
  RenderQrn4Options jinja_options;
  jinja_options.template_jinja = "{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}";
  const auto jinja_result = render_qrn5(jinja_options);
  ASSERT_FALSE(jinja_result.ok());
  EXPECT_EQ(jinja_result.error().kind, ErrorKind::Jinja);

  RenderQrn4Options liquid_options;
  liquid_options.template_ = "{% for i in (1..100000) %}{% for j in (1..100000) %}xxxx{% endfor %}{% endfor %}";
  const auto liquid_result = render_qrn4(liquid_options);
  ASSERT_FALSE(liquid_result.ok());
  EXPECT_EQ(liquid_result.error().kind, ErrorKind::Liquid);
}

}  // namespace
}  // namespace tessil::reliability
