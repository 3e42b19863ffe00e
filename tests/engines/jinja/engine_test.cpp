// Behaviour of our engine that the Jinja2 comparison cannot show: error
// texts and positions, resource limits against hostile templates, objects
// that outlive their scope, and reuse of a parsed template.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/jinja/jinja.hpp"
#include "engines/jinja/chat_conversation.hpp"

namespace {

using nlohmann::ordered_json;

struct Outcome {
  bool ok;
  std::string text;  // output or error message
};

Outcome run(const std::string& tmpl, const ordered_json& ctx = ordered_json::object(),
            const tessil::jinja::Limits& limits = {}) {
  auto parsed = tessil::jinja::parse(tmpl);
  if (!parsed) return {false, parsed.error().message};
  auto out = tessil::jinja::render(**parsed, ctx, limits);
  if (!out) return {false, out.error().message};
  return {true, out.value()};
}

TEST(JinjaErrors, MessagesCarryTheLine) {
  struct Row {
    const char* tmpl;
    const char* message;
  };
  const Row rows[] = {
      {"a\n{% if x %}\nb", "unexpected end of template, expected 'elif' or 'else' or 'endif' (line 3)"},
      {"{{ 1 }}\n\n{{ x|nope }}", "no filter named 'nope' (line 3)"},
      {"\n{{ 1 is nope }}", "no test named 'nope' (line 2)"},
      // Near misses of filter names and keywords are plain unknown names.
      {"{{ x|defaults }}", "no filter named 'defaults' (line 1)"},
      {"{{ x|dd }}", "no filter named 'dd' (line 1)"},
      // In an `if`, an unknown name fails when it runs, after its input;
      // an unknown name elsewhere fails the template, but a syntax error
      // further on is reported first.
      {"{% if true %}\n{{ x|nope }}{% endif %}", "no filter named 'nope' (line 2)"},
      {"{{ 1 if 1 is nope else 2 }}", "no test named 'nope' (line 1)"},
      {"{% if true %}{{ d.a.b|nope }}{% endif %}", "'a' is undefined (line 1)"},
      {"{% if false %}{{ x|nope }}{% endif %}\n{{ x|nope2 }}", "no filter named 'nope2' (line 2)"},
      {"{{ x|nope }}\n{{ 1 + }}", "unexpected end of print statement (line 2)"},
      {"{% Endif %}", "encountered unknown tag 'Endif' (line 1)"},
      {"{% endfo %}", "encountered unknown tag 'endfo' (line 1)"},
      {"{{ a\n!= b }}\n{{ c ! }}", "unexpected char '!' (line 3)"},
      {"{% frob %}", "encountered unknown tag 'frob' (line 1)"},
      {"x\n{{ 1 + }}", "unexpected end of print statement (line 2)"},
      {"{{ 'open }}", "unexpected end of string (line 1)"},
      {"{# never closed", "missing end of comment tag (line 1)"},
      {"\n\n{{ d.a.b }}", "'a' is undefined (line 3)"},
      {"{{ missing + 1 }}", "'missing' is undefined (line 1)"},
      {"{{ {}|tojson(1) }}", "too many arguments for tojson (takes 0) (line 1)"},
      {"{{ {none: 1}|tojson }}", "cannot serialize to JSON (line 1)"},
      {"{% break %}", "break outside of a loop (line 1)"},
      // Integers span [-2^63, 2^64); a result outside fails (Python's ints
      // would grow).
      {"{{ 18446744073709551615 + 1 }}", "integer overflow (line 1)"},
      {"{{ -18446744073709551615 }}", "integer overflow (line 1)"},
      {"{{ -9223372036854775808 - 1 }}", "integer overflow (line 1)"},
      {"{{ 9223372036854775808 * 2 }}", "integer overflow (line 1)"},
      {"{{ 3 ** 41 }}", "integer overflow (line 1)"},
      // Names computed while rendering (long enough to own heap storage)
      // must still be intact when the error quotes them.
      {"{{ [d]|map(attribute='a_key_long_enough_to_own_storage.b')|list }}",
       "'a_key_long_enough_to_own_storage' is undefined (line 1)"},
      {"{{ d['computed_key_' ~ 'built_at_render_time'].x }}", "'computed_key_built_at_render_time' is undefined (line 1)"},
      {"{{ (5|attr('attribute_name_built_' ~ 'at_render')).x }}", "'attribute_name_built_at_render' is undefined (line 1)"},
  };
  for (const Row& r : rows) {
    const Outcome o = run(r.tmpl, {{"d", ordered_json::object()}});
    EXPECT_FALSE(o.ok) << r.tmpl;
    EXPECT_EQ(o.text, r.message) << r.tmpl;
  }
}

// The position travels as data too: line, column where the parser knows it
// (in characters, so the é before the fault counts once), and the name.
TEST(JinjaErrors, CarryTheirPositionAsData) {
  struct Row {
    const char* tmpl;
    int line;
    int column;
  };
  const Row rows[] = {
      {"{{ a\n!= b }}\n{{ c ! }}", 3, 6},       // lexer: the bad character
      {"é\n  {{ 'open }}", 2, 6},               // lexer: where the string starts
      {"x\n{{ 1 + }}", 2, 8},                    // parser: the unexpected token
      {"é{{ x|nope }}", 1, 7},                   // parser: the filter's name
      {"\r\n{% frob %}", 2, 4},                  // on the normalised source
      {"a\n{% if x %}\nb", 3, 2},                // end of template: past the last character
      {"\n\n{{ d.a.b }}", 3, 0},                 // the interpreter knows lines only
      {"{{ raise_exception('no') }}", 0, 0},    // raised by the template: no position
  };
  for (const Row& r : rows) {
    auto parsed = tessil::jinja::parse(r.tmpl, "mine.jinja");
    const tessil::jinja::Error error = [&] {
      if (!parsed) return parsed.error();
      auto out = tessil::jinja::render(**parsed, {{"d", ordered_json::object()}});
      EXPECT_FALSE(out.ok()) << r.tmpl;
      return out ? tessil::jinja::Error{} : out.error();
    }();
    EXPECT_EQ(error.line, r.line) << r.tmpl;
    EXPECT_EQ(error.column, r.column) << r.tmpl;
    EXPECT_EQ(error.name, "mine.jinja") << r.tmpl;
  }
}

TEST(JinjaErrors, RaiseExceptionFailsWithExactlyItsMessage) {
  const Outcome o = run("{% if messages|length > 1 %}{{ raise_exception('Roles must alternate') }}{% endif %}",
                        {{"messages", {1, 2}}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.text, "Roles must alternate");
}

TEST(JinjaLimits, HostileTemplatesFailCleanly) {
  const std::string kBigString = "{% set s = 'x' * 20000000 %}";
  const std::string kLoop = "{% for i in range(100000) %}";
  struct Row {
    std::string name;
    std::string tmpl;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"range_too_big", "{{ range(100001)|length }}", "range too big"},
      {"range_huge_bounds", "{{ range(-9223372036854775807, 9223372036854775807)|length }}", "range too big"},
      {"infinite_recursion", "{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", "maximum recursion depth exceeded"},
      {"output_too_large", "{% for i in range(100000) %}{{ 'x' * 1000 }}{% endfor %}", "template output too large"},
      {"string_repeat_too_large", "{{ 'x' * 100000000 }}", "string too long"},
      // Sizes whose product wraps around 64 bits.
      {"string_repeat_wrapping", "{{ 'xxxxxxxx' * 2305843009213693953 }}", "string too long"},
      {"list_repeat_wrapping", "{{ ([1] * 65536) * 281474976710657 }}", "list too long"},
      {"nested_loops", "{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}",
       "loop iteration limit"},
      {"quadratic_concatenation",
       "{% set ns = namespace(s='') %}{% for i in range(100000) %}{% set ns.s = ns.s ~ 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx' %}{% endfor %}",
       "work limit"},
      // Operations whose cost grows with a value's size, repeated on a 20 MB
      // string: each would run for hours without the work limit.
      {"repeated_index_walk", kBigString + kLoop + "{{ s[19999999] }}{% endfor %}", "work limit"},
      {"repeated_slice", kBigString + kLoop + "{{ s[1:2] }}{% endfor %}", "work limit"},
      {"repeated_search", kBigString + kLoop + "{{ 'y' in s }}{% endfor %}", "work limit"},
      {"repeated_method", kBigString + kLoop + "{{ s.endswith('y') }}{% endfor %}", "work limit"},
      {"repeated_filter", kBigString + kLoop + "{{ s | length }}{% endfor %}", "work limit"},
      {"repeated_test", kBigString + kLoop + "{{ 'y' is in(s) }}{% endfor %}", "work limit"},
      // A long needle compared again at every offset took seconds per search.
      {"long_needle_search", kBigString + "{% set n = 'x' * 10000 ~ 'y' %}" + kLoop + "{{ n in s }}{% endfor %}",
       "work limit"},
      // Widths and precisions of `%` formatting that Python would try to fill.
      {"format_huge_width", "{{ '%2000000000d' % 1 }}", "string too long"},
      {"format_huge_star_width", "{{ '%*s' % (4611686018427387904, 'x') }}", "string too long"},
      {"format_huge_precision", "{{ '%.2000000000f' % 1.0 }}", "string too long"},
      {"format_huge_int_precision", "{{ '%#.2000000000x' % 1 }}", "string too long"},
      {"format_filter_huge_width", "{{ '%-2000000000s'|format('x') }}", "string too long"},
      // Truncating or padding counts characters: that is work on a long argument.
      {"repeated_format_truncation", kBigString + kLoop + "{% set t = '%.1s' % s %}{% endfor %}", "work limit"},
      {"repeated_format_filter", kBigString + kLoop + "{% set t = s|format %}{% endfor %}", "work limit"},
      // Python methods that pad or expand to a width they are given.
      {"method_center_huge_width", "{{ 'x'.center(2000000000) }}", "string too long"},
      {"method_ljust_wrapping", "{{ 'x'.ljust(9223372036854775807, '\u00e9') }}", "string too long"},
      {"method_zfill_huge_width", "{{ '-1'.zfill(4611686018427387904) }}", "string too long"},
      {"method_expandtabs_huge_tab", "{{ 'a\tb'.expandtabs(2000000000) }}", "string too long"},
      {"method_expandtabs_many_tabs", "{{ ('\t' * 1000000).expandtabs(1000) }}", "string too long"},
      {"repeated_method_window", kBigString + kLoop + "{{ s.find('y', -1) }}{% endfor %}", "work limit"},
      {"repeated_method_padding", kBigString + kLoop + "{% set t = s.rjust(5) %}{% endfor %}", "work limit"},
      // Each new key is compared with those before it.
      {"method_fromkeys_quadratic", "{{ {}.fromkeys(range(100000)) | length }}", "work limit"},
      // The same for str.format: widths, float precisions, zero padding
      // grouped with its digits, widths given by an argument.
      {"str_format_huge_width", "{{ '{:2000000000}'.format(1) }}", "string too long"},
      {"str_format_huge_nested_width", "{{ '{:>{}}'.format('x', 4611686018427387904) }}", "string too long"},
      {"str_format_huge_float_precision", "{{ '{:.2000000000f}'.format(1.0) }}", "string too long"},
      {"str_format_huge_alternate_g", "{{ '{:#.2000000000g}'.format(1.0) }}", "string too long"},
      {"str_format_huge_zero_padding", "{{ '{:0=2000000000,}'.format(1) }}", "string too long"},
      {"repeated_str_format_truncation", kBigString + kLoop + "{% set t = '{:.1}'.format(s) %}{% endfor %}", "work limit"},
      // One value per character would take gigabytes.
      {"characters_of_huge_string", "{{ ('x' * 20000000) | list | length }}", "loop iteration limit"},
      // 2^40 calls, no loop, no output, no value growing.
      {"exponential_macro_calls", "{% macro f(n) %}{% if n %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(40) }}",
       "evaluation step limit"},
      // Values that stay within every size and work limit but together hold
      // far more memory than a render may (once about 1 GiB).
      {"many_large_lists",
       "{% set ns = namespace(v=[]) %}{% for i in range(20) %}"
       "{% set ns.v = ns.v + [(range(100000) | list) * 10] %}{% endfor %}{{ ns.v | length }}",
       "template exceeded its memory limit"},
      {"many_large_strings",
       "{% set ns = namespace(v=[]) %}{% for i in range(100) %}"
       "{% set ns.v = ns.v + ['x' * 1000000 ~ i] %}{% endfor %}{{ ns.v | length }}",
       "template exceeded its memory limit"},
      {"deep_values", "{% set ns = namespace(v=[]) %}{% for i in range(1000) %}{% set ns.v = [ns.v] %}{% endfor %}",
       "value nesting too deep"},
      {"deep_print_parentheses", "{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}",
       "template nesting too deep"},
      {"deep_ifs", [] {
         std::string t;
         for (int i = 0; i < 1000; ++i) t += "{% if true %}";
         for (int i = 0; i < 1000; ++i) t += "{% endif %}";
         return t;
       }(),
       "template nesting too deep"},
      {"deep_not", "{{ " + [] {
         std::string t;
         for (int i = 0; i < 5000; ++i) t += "not ";
         return t;
       }() + "1 }}",
       "template nesting too deep"},
  };
  for (const Row& r : rows) {
    const Outcome o = run(r.tmpl);
    EXPECT_FALSE(o.ok) << r.name;
    EXPECT_NE(o.text.find(r.message), std::string::npos) << r.name << ": " << o.text;
  }
}

TEST(JinjaLimits, NestingLimitIsTheSameForEveryKindOfSubscript) {
  // d['key'] is parsed apart from other subscripts; at every depth around
  // the limit it must fail (or not) exactly where d[k] does, with the same
  // line. The key sits on its own line, so a check made at the bracket
  // instead of the key would show.
  bool parsed = false, refused = false;
  for (int depth = 0; depth < 120; ++depth) {
    const std::string open(static_cast<std::size_t>(depth), '('), close(static_cast<std::size_t>(depth), ')');
    const auto by_string = tessil::jinja::parse("{{ " + open + "d[\n'key']" + close + " }}");
    const auto by_name = tessil::jinja::parse("{{ " + open + "d[\nk]" + close + " }}");
    ASSERT_EQ(static_cast<bool>(by_string), static_cast<bool>(by_name)) << depth;
    if (by_string) {
      parsed = true;
    } else {
      refused = true;
      EXPECT_EQ(by_string.error().message, by_name.error().message) << depth;
      EXPECT_EQ(by_string.error().line, by_name.error().line) << depth;
    }
  }
  EXPECT_TRUE(parsed && refused);  // the depths tried cross the limit
}

TEST(JinjaLimits, EachLimitIsSettableAndNamedWhenHit) {
  // Every template renders with the default limits and fails with the one
  // lowered limit named.
  using tessil::jinja::Limits;
  struct Row {
    std::string name;
    Limits limits;
    std::string tmpl;
    std::string message;
  };
  const auto with = [](auto field, auto value) {
    Limits l;
    l.*field = value;
    return l;
  };
  const std::vector<Row> rows = {
      {"memory_string", with(&Limits::max_memory_bytes, std::size_t{1} << 20), "{{ ('x' * 2000000) | length }}",
       "template exceeded its memory limit"},
      {"memory_list", with(&Limits::max_memory_bytes, std::size_t{1} << 20), "{{ (range(30000) | list) | length }}",
       "template exceeded its memory limit"},
      {"memory_output", with(&Limits::max_memory_bytes, std::size_t{1} << 20),
       "{% for i in range(3000) %}{{ 'x' * 1000 }}{% endfor %}", "template exceeded its memory limit"},
      {"output", with(&Limits::max_output_bytes, std::size_t{1000}), "{% for i in range(100) %}{{ 'x' * 20 }}{% endfor %}",
       "template output too large"},
      {"string", with(&Limits::max_output_bytes, std::size_t{1000}), "{{ ('x' * 2000) | length }}", "string too long"},
      {"printed_join", with(&Limits::max_output_bytes, std::size_t{1000}), "{% set s = 'x' * 600 %}{{ 'a' ~ s + s }}",
       "string too long"},
      {"steps", with(&Limits::max_steps, std::uint64_t{1000}), "{% for i in range(2000) %}{{ i }}{% endfor %}",
       "evaluation step limit"},
      // Reading an attribute in place and joining plain pieces count the
      // steps their evaluation counts: without them these stay under 1000.
      {"steps_of_set_attribute", with(&Limits::max_steps, std::uint64_t{1000}),
       "{% set d = {'k': 1} %}{% for i in range(600) %}{% set x = d.k %}{% endfor %}", "evaluation step limit"},
      {"steps_of_joined_print", with(&Limits::max_steps, std::uint64_t{1000}),
       "{% for i in range(300) %}{{ 'a' ~ i ~ 'b' ~ i }}{% endfor %}", "evaluation step limit"},
      {"loop_iterations", with(&Limits::max_loop_iterations, std::uint64_t{100}), "{% for i in range(200) %}{% endfor %}",
       "loop iteration limit"},
      {"characters", with(&Limits::max_loop_iterations, std::uint64_t{100}), "{{ ('x' * 200) | list | length }}",
       "loop iteration limit"},
      {"depth", with(&Limits::max_depth, 10),
       "{% macro f(n) %}{% if n %}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(20) }}", "maximum recursion depth exceeded"},
      {"depth_in_joined_print", with(&Limits::max_depth, 10),
       "{% macro f(n) %}{{ 'a' ~ n ~ (f(n - 1) if n else '') }}{% endmacro %}{{ f(20) }}",
       "maximum recursion depth exceeded"},
      {"range", with(&Limits::max_range_items, std::int64_t{10}), "{{ range(11) | length }}",
       "range too big (more than 10 items)"},
      {"work", with(&Limits::max_work_bytes, std::uint64_t{1000}),
       "{% set s = 'x' * 500 %}{% for i in range(10) %}{{ s | length }}{% endfor %}", "work limit"},
      // Filters whose text outgrows their input: escaped, percent-encoded.
      {"string_of_forceescape", with(&Limits::max_output_bytes, std::size_t{1000}),
       "{{ ('<' * 300) | forceescape | length }}", "string too long"},
      {"string_of_urlencode", with(&Limits::max_output_bytes, std::size_t{1000}),
       "{{ ('\xc3\xa9' * 200) | urlencode | length }}", "string too long"},
      {"string_of_xmlattr", with(&Limits::max_output_bytes, std::size_t{1000}),
       "{{ {'a': '\"' * 300} | xmlattr | length }}", "string too long"},
      // Padding by a fill of two bytes a character.
      {"string_of_str_format_fill", with(&Limits::max_output_bytes, std::size_t{1000}),
       "{{ '{:\xc3\xa9>600}'.format('x') | length }}", "string too long"},
      {"loop_iterations_of_groupby", with(&Limits::max_loop_iterations, std::uint64_t{100}),
       "{{ range(200) | groupby(none) | length }}", "loop iteration limit"},
      // Wrapped lines, and empty ones, each joined by a long wrapstring.
      {"string_of_wordwrap", with(&Limits::max_output_bytes, std::size_t{1000}),
       "{{ ('a ' * 100) | wordwrap(1, wrapstring='-' * 20) | length }}", "string too long"},
      {"string_of_wordwrap_empty_lines", with(&Limits::max_output_bytes, std::size_t{1000}),
       "{{ ('\\n' * 100) | wordwrap(wrapstring='-' * 20) | length }}", "string too long"},
      // One item a line, each line indented under its brackets.
      {"string_of_pprint", with(&Limits::max_output_bytes, std::size_t{1000}),
       "{{ [['x' * 70] * 20] | pprint | length }}", "string too long"},
  };
  for (const Row& r : rows) {
    const Outcome fine = run(r.tmpl);
    EXPECT_TRUE(fine.ok) << r.name << ": " << fine.text;
    const Outcome o = run(r.tmpl, ordered_json::object(), r.limits);
    EXPECT_FALSE(o.ok) << r.name;
    EXPECT_NE(o.text.find(r.message), std::string::npos) << r.name << ": " << o.text;
  }
}

TEST(JinjaLimits, FiltersPrintedInPlaceCountAsTheirValues) {
  // {{ x | f }} writes some filters' text straight onto the output; it must
  // count the memory the value would have taken, so that it fails exactly
  // where printing a variable holding that value does, whichever of the
  // arena, the heap, the memory or the output limit decides.
  using tessil::jinja::Limits;
  ordered_json tool = {{"name", "search"}, {"description", std::string(300, 'd')}, {"required", {"query"}}};
  const ordered_json ctx = {{"tools", ordered_json::array({tool, tool})},
                            {"many", ordered_json::array({tool, tool, tool, tool, tool, tool, tool, tool})},
                            {"text", "  " + std::string(500, 't') + "  "}};
  const char* const filtered[] = {"tools | tojson", "many | tojson", "tools | string", "many | string", "text | trim"};
  int failures = 0;
  int successes = 0;
  for (const char* value : filtered) {
    for (const int count : {1, 3000}) {
      const std::string loop = "{% for i in range(" + std::to_string(count) + ") %}";
      const std::string direct = loop + "{{ " + value + " }}{% endfor %}";
      const std::string held = loop + "{% set v = " + value + " %}{{ v }}{% endfor %}";
      for (const std::size_t memory : {std::size_t{4} << 10, std::size_t{600} << 10, std::size_t{1200} << 10,
                                       std::size_t{3} << 20, std::size_t{64} << 20}) {
        for (const std::size_t output : {std::size_t{2} << 10, std::size_t{1} << 20, std::size_t{32} << 20}) {
          Limits limits;
          limits.max_memory_bytes = memory;
          limits.max_output_bytes = output;
          const Outcome a = run(direct, ctx, limits);
          const Outcome b = run(held, ctx, limits);
          EXPECT_EQ(a.ok, b.ok) << direct << " memory " << memory << " output " << output;
          EXPECT_EQ(a.text, b.text) << direct << " memory " << memory << " output " << output;
          (a.ok ? successes : failures) += 1;
        }
      }
    }
  }
  // The sweep reaches both sides of the limits.
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

TEST(JinjaLimits, MemoryIsGivenBackAsValuesDie) {
  // 200 strings of 1 MB, each dropped before the next is made: 200 MB made,
  // never more than a few held.
  const Outcome o = run(
      "{% set ns = namespace(n=0) %}{% for i in range(200) %}{% set s = 'x' * 1000000 ~ i %}"
      "{% set ns.n = ns.n + s | length %}{% endfor %}{{ ns.n }}");
  ASSERT_TRUE(o.ok) << o.text;
  EXPECT_EQ(o.text, "200000490");
}

TEST(JinjaLimits, DeepButLegitimateRecursionWorks) {
  // A recursive macro over 60 nested lists, far deeper than prompts need.
  ordered_json v = "leaf";
  for (int i = 0; i < 60; ++i) v = ordered_json::array({v});
  const Outcome o = run(
      "{% macro walk(x) %}{% if x is string %}{{ x }}{% else %}[{% for y in x %}{{ walk(y) }}{% endfor %}]{% endif %}"
      "{% endmacro %}{{ walk(v) }}",
      {{"v", v}});
  ASSERT_TRUE(o.ok) << o.text;
  EXPECT_EQ(o.text, std::string(60, '[') + "leaf" + std::string(60, ']'));
}

TEST(JinjaLimits, LargeInputsWithinTheLimitsRender) {
  // Each of these once took quadratic time or a value per character.
  struct Row {
    std::string name;
    std::string tmpl;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"rsplit_into_many_parts", "{{ ('a,' * 1000000).rsplit(',') | length }}", "1000001"},
      {"unique_of_many_integers", "{{ ((range(100000) | list) * 3) | unique | list | length }}", "100000"},
      {"unique_of_many_strings", "{{ ((range(100000) | map('string') | list) * 3) | unique | list | length }}", "100000"},
      {"reverse_and_index_a_long_string", "{% set s = 'ab' * 5000000 ~ 'c' %}{{ (s | reverse)[0] }}{{ s[-1] }}{{ s[9999999] }}{{ s | last }}",
       "ccbc"},
      {"long_needle_once", "{{ ('x' * 10000 ~ 'y') in ('x' * 20000000) }}", "false"},
  };
  for (const Row& r : rows) {
    const Outcome o = run(r.tmpl);
    EXPECT_TRUE(o.ok) << r.name << ": " << o.text;
    EXPECT_EQ(o.text, r.expected) << r.name;
  }
}

// Hosts may run renders on threads with small stacks: deep recursion must
// still end in an error, never in a stack overflow.
TEST(JinjaLimits, SmallThreadStackFailsCleanly) {
  struct Job {
    Outcome recursion, nesting;
  } job;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->recursion = run("{% macro f(n) %}{% for i in [n] %}{{ f(i + 1)|trim }}{% endfor %}{% endmacro %}{{ f(0) }}");
    std::string deep = "{{ ";
    for (int i = 0; i < 90; ++i) deep += "[";
    deep += "1";
    for (int i = 0; i < 90; ++i) deep += "]";
    j->nesting = run(deep + " }}");
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_FALSE(job.recursion.ok);
  EXPECT_NE(job.recursion.text.find("maximum recursion depth exceeded"), std::string::npos) << job.recursion.text;
  // Either rendered or refused, but the thread survived.
  EXPECT_TRUE(job.nesting.ok || job.nesting.text.find("too deep") != std::string::npos) << job.nesting.text;
}

TEST(JinjaScopes, ObjectsOutlivingTheirScopeAreSafe) {
  // A caller kept after its call block, a loop object kept after its loop.
  const Outcome caller = run(
      "{% set ns = namespace() %}{% macro m() %}{% set ns.c = caller %}{% endmacro %}"
      "{% for i in [1] %}{% call m() %}x{{ i }}{% endcall %}{% endfor %}{{ ns.c() }}");
  EXPECT_FALSE(caller.ok);
  EXPECT_NE(caller.text.find("after its scope ended"), std::string::npos) << caller.text;

  const Outcome loop = run(
      "{% set ns = namespace() %}{% for i in ['a', 'b'] %}{% set ns.l = loop %}{% endfor %}"
      "{{ ns.l.previtem }}{{ ns.l.index }}{{ ns.l.last }}");
  ASSERT_TRUE(loop.ok) << loop.text;
  EXPECT_EQ(loop.text, "a2true");
}

TEST(JinjaTemplate, ParsedOnceRendersIndependentlyAndConcurrently) {
  std::ifstream in(std::string(TESSIL_TEST_DATA) + "/chat_template.jinja");
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = tessil::jinja::parse(ss.str());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const auto& tmpl = **parsed;
  const ordered_json small = tessil::jinja::testing::chat_context(3);
  const ordered_json big = tessil::jinja::testing::chat_context(30);
  const auto expected_small = tessil::jinja::render(tmpl, small);
  const auto expected_big = tessil::jinja::render(tmpl, big);
  ASSERT_TRUE(expected_small.ok() && expected_big.ok());
  EXPECT_NE(expected_small.value(), expected_big.value());

  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const bool use_big = (i + t) % 2 == 0;
        const auto out = tessil::jinja::render(tmpl, use_big ? big : small);
        if (!out.ok() || out.value() != (use_big ? expected_big.value() : expected_small.value())) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(JinjaTemplate, StorageOutlivesTheThreadThatParsedIt) {
  // A thread keeps the storage of its last freed template for its next
  // parse. Templates parsed into reused storage must be whole, and those
  // freed on another thread, or after their thread ended, must go back to
  // the allocator cleanly (the sanitizer builds watch the memory).
  std::vector<std::shared_ptr<const tessil::jinja::Template>> kept;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) {
      auto parsed = tessil::jinja::parse("{{ x }}-" + std::to_string(i));
      ASSERT_TRUE(parsed.ok());
      kept.push_back(*parsed);
    }
    kept.pop_back();  // kept by this thread for its next parse...
    auto again = tessil::jinja::parse("{{ x * 2 }}-again");  // ...which reuses it
    ASSERT_TRUE(again.ok());
    kept.push_back(*again);
    (void)tessil::jinja::parse("{{ x }}");  // freed at once: the spare the thread's end frees
  }).join();
  std::vector<std::string> outputs;
  for (const auto& tmpl : kept) {
    const auto out = tessil::jinja::render(*tmpl, ordered_json{{"x", 7}});
    ASSERT_TRUE(out.ok());
    outputs.push_back(out.value());
  }
  EXPECT_EQ(outputs, (std::vector<std::string>{"7-0", "7-1", "14-again"}));
  kept.clear();  // freed here, after the parsing thread ended
  auto here = tessil::jinja::parse("{{ x }}+");
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(tessil::jinja::render(**here, ordered_json{{"x", 1}}).value(), "1+");
}

TEST(JinjaLexer, RawBlockWhereverTheTokenStorageGrows) {
  // The token storage grows at a point set by the text before the raw tag;
  // one of these lengths makes it grow while that tag is being read.
  for (int n = 0; n < 40; ++n) {
    std::string tmpl;
    std::string expected;
    for (int i = 0; i < n; ++i) {
      tmpl += "{{a}}";
      expected += "1";
    }
    tmpl += "{% raw %}{{ x }}{% endraw %}";
    expected += "{{ x }}";
    const Outcome o = run(tmpl, {{"a", 1}});
    EXPECT_TRUE(o.ok) << n << ": " << o.text;
    EXPECT_EQ(o.text, expected) << n;
  }
}

// The lexer reads text, white space and string literals a block of bytes at
// a time: runs of every length up to a few blocks, starting at the very
// beginning of the source or after other text, must strip and split exactly
// as byte by byte.
TEST(JinjaLexer, RunsOfEveryLengthAcrossBlocks) {
  for (int n = 0; n < 48; ++n) {
    const std::string sp(static_cast<std::size_t>(n), ' ');
    std::string mixed;  // blanks of every kind, and one newline in the middle
    for (int i = 0; i < n; ++i) mixed += " \t\f\v"[i % 4];
    const std::string mixed_line = mixed.substr(0, mixed.size() / 2) + "\n" + mixed.substr(mixed.size() / 2);
    const std::string as(static_cast<std::size_t>(n), 'a');
    const std::string lines(static_cast<std::size_t>(n), '\n');
    struct Row {
      std::string tmpl;
      std::string expected;
    };
    const Row rows[] = {
        {"x" + mixed_line + "{%- if true %}y{% endif %}", "xy"},                     // "-" before a tag
        {mixed_line + "{{- 'y' }}", "y"},                                            // ... at the start
        {"{% if true -%}" + mixed_line + "y{% endif %}", "y"},                       // "-" after a tag
        {"{{ 'x' -}}" + mixed_line, "x"},                                            // ... to the end
        {"x\n" + mixed + "{% if true %}y{% endif %}", "x\ny"},                     // lstrip_blocks
        {mixed + "{% if true %}y{% endif %}", "y"},                                  // ... on the first line
        {"w" + sp + "{% if true %}y{% endif %}", "w" + sp + "y"},                   // not alone on its line
        {"x\n" + mixed + "{%+ if true %}y{% endif %}", "x\n" + mixed + "y"},       // "+" keeps the blanks
        {"{{ '" + as + "\\'b\"' }}|{{ \"" + as + "\\\"\" }}", as + "'b\"|" + as + "\""},  // string literals
        {as + "{ " + sp + "{b}{ {{ 1 }}", as + "{ " + sp + "{b}{ 1"},              // braces that open no tag
        {lines + "{{ 1 }}" + lines + "x", lines + "1" + lines + "x"},
    };
    for (const Row& r : rows) {
      const Outcome o = run(r.tmpl);
      EXPECT_TRUE(o.ok) << n << ": " << o.text;
      EXPECT_EQ(o.text, r.expected) << n << ": " << r.tmpl;
    }
    // Lines are counted through long texts and comments.
    const Outcome late = run(as + lines + "{#" + lines + "#}" + "{{ 1 + }}");
    EXPECT_EQ(late.text, "unexpected end of print statement (line " + std::to_string(2 * n + 1) + ")") << n;
  }
}

// Strings printed inside a list take Python's repr: the text between single
// quotes unless a byte needs more; such a byte is found at every place in
// texts of every length up to a few of the blocks read at once, and at the
// ends and the middle of long texts, which are read another way.
TEST(JinjaPrinting, StringReprsFindEveryByteThatNeedsEscaping) {
  struct Stop {
    std::string byte;
    std::string escaped;
    char quote;
  };
  const Stop stops[] = {{"'", "'", '"'}, {"\\", "\\\\", '\''}, {"\n", "\\n", '\''},
                        {"\x7f", "\\x7f", '\''}, {"\x01", "\\x01", '\''}, {"\xc3\xa9", "\xc3\xa9", '\''},
                        {"\"", "\"", '\''}};
  std::vector<std::size_t> sizes = {511, 512, 513, 1500};
  for (std::size_t n = 0; n <= 40; ++n) sizes.push_back(n);
  for (const std::size_t n : sizes) {
    const std::string plain(n, 'a');
    EXPECT_EQ(run("{{ [s] }}", {{"s", plain}}).text, "['" + plain + "']") << n;
    std::vector<std::size_t> places(n <= 40 ? n : 3);
    if (n <= 40) std::iota(places.begin(), places.end(), 0);
    else places = {0, n / 2, n - 1};
    for (const std::size_t at : places)
      for (const Stop& stop : stops) {
        const std::string s = plain.substr(0, at) + stop.byte + plain.substr(at + 1);
        const std::string repr = stop.quote + plain.substr(0, at) + stop.escaped + plain.substr(at + 1) + stop.quote;
        EXPECT_EQ(run("{{ [s] }}", {{"s", s}}).text, "[" + repr + "]") << n << " " << at;
      }
  }
}

TEST(JinjaRobustness, MangledTemplatesAndOddInputsNeverCrash) {
  std::ifstream in(std::string(TESSIL_TEST_DATA) + "/chat_template.jinja");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string base = ss.str();
  const ordered_json ctx = tessil::jinja::testing::chat_context(6);
  std::mt19937 rng(12345);
  const std::string alphabet = "{}%#-+()[]|.,:'\"~*/ \n\tabcxyz0123456789=<>!\xC3\xA9\xFF";
  int rendered = 0;
  for (int i = 0; i < 1500; ++i) {
    std::string t = base;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t pos = rng() % t.size();
      switch (rng() % 3) {
        case 0: t[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: t.erase(pos, 1 + rng() % 8); break;
        default: t.insert(pos, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    rendered += run(t, ctx).ok ? 1 : 0;
  }
  // Some mutations land in plain text and still render.
  EXPECT_GT(rendered, 0);
  // Invalid UTF-8 and non-object contexts are handled, not trusted.
  EXPECT_TRUE(run("{{ s|length }}{{ s|upper }}{{ s[1:] }}{{ s|tojson }}", {{"s", "a\xFF\xC3"}}).ok);
  EXPECT_EQ(run("[{{ x }}]", ordered_json::array({1})).text, "[]");
}

}  // namespace
