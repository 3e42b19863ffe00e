// The C++ chat-template API (errors as values, kept parses shared between
// threads) and the walls between the two environments: the Quorin one keeps
// its own printing, tojson and tags.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/jinja/jinja.hpp"
#include "tessil/chat_template.hpp"

namespace {

using nlohmann::ordered_json;

TEST(ChatTemplateApi, ErrorsAreValuesWithTheirPosition) {
  auto parsed = tessil::ChatTemplate::parse("a\n{% for m in messages %}\n  {% endif %}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().line, 3);
  EXPECT_EQ(parsed.error().column, 6);
  EXPECT_EQ(parsed.error().name, "chat_template.jinja");
  EXPECT_NE(parsed.error().message.find("(line 3)"), std::string::npos);
  // A render error keeps the line and the template's name too.
  auto failing = tessil::ChatTemplate::parse("a\n{{ x + 1 }}");
  ASSERT_TRUE(failing);
  auto failed = failing->render(ordered_json{{"x", "text"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().line, 2);
  EXPECT_EQ(failed.error().name, "chat_template.jinja");

  auto t = tessil::ChatTemplate::parse("x\n{{ raise_exception('No tools, ' ~ who) }}\n{{ 1 + none }}");
  ASSERT_TRUE(t);
  auto raised = t->render(ordered_json{{"who", "sorry"}});
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().message, "No tools, sorry");
  EXPECT_EQ(raised.error().line, 0);

  for (const char* bad : {"[]", "\"text\"", "null", "3"}) {
    auto r = t->render(ordered_json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find("must be a JSON object"), std::string::npos) << r.error().message;
  }
  // The engine's limits hold here too.
  auto big = tessil::render_chat_template("{% for i in range(200000) %}{% endfor %}", ordered_json::object());
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message.find("range too big"), std::string::npos);
}

TEST(ChatTemplateApi, LimitsAreSetPerRender) {
  // Each template renders with the defaults and fails, naming the limit,
  // with the one given; a limit past what the engine counts means no limit.
  struct Row {
    const char* name;
    tessil::JinjaLimits limits;
    const char* tmpl;
    const char* message;  // "" : renders
  };
  const auto with = [](std::optional<std::uint64_t> tessil::JinjaLimits::*field, std::uint64_t value) {
    tessil::JinjaLimits l;
    l.*field = value;
    return l;
  };
  using L = tessil::JinjaLimits;
  const Row rows[] = {
      {"memory", with(&L::max_memory_bytes, 1 << 20), "{{ ('x' * 2000000) | length }}",
       "template exceeded its memory limit"},
      {"steps", with(&L::max_steps, 1000), "{% for i in range(2000) %}{{ i }}{% endfor %}",
       "template exceeded its evaluation step limit"},
      {"output", with(&L::max_output_bytes, 100), "{{ 'x' * 50 }}{{ 'y' * 60 }}", "template output too large"},
      {"depth", with(&L::max_depth, 10), "{% macro f(n) %}{% if n %}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(20) }}",
       "maximum recursion depth exceeded"},
      {"range", with(&L::max_range_items, 10), "{{ range(11) | length }}", "range too big (more than 10 items)"},
      {"huge depth", with(&L::max_depth, UINT64_MAX),
       "{% macro f(n) %}{% if n %}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(20) }}", ""},
      {"huge range", with(&L::max_range_items, UINT64_MAX), "{{ range(11) | length }}", ""},
  };
  for (const Row& r : rows) {
    auto t = tessil::ChatTemplate::parse(r.tmpl);
    ASSERT_TRUE(t) << r.name;
    EXPECT_TRUE(t->render(ordered_json::object())) << r.name;
    auto limited = t->render(ordered_json::object(), r.limits);
    auto once = tessil::render_chat_template(r.tmpl, ordered_json::object(), {}, r.limits);
    if (*r.message == 0) {
      EXPECT_TRUE(limited && once) << r.name;
      continue;
    }
    ASSERT_FALSE(limited) << r.name;
    EXPECT_NE(limited.error().message.find(r.message), std::string::npos) << r.name << ": " << limited.error().message;
    ASSERT_FALSE(once) << r.name;
    EXPECT_EQ(once.error().message, limited.error().message) << r.name;
  }
}

TEST(ChatTemplateApi, OneParseRendersFromManyThreads) {
  auto t = tessil::ChatTemplate::parse(
      "{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}{{ add_generation_prompt }}");
  ASSERT_TRUE(t);
  const tessil::ChatTemplate shared = *t;  // copies share the parse
  std::vector<std::string> out(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      const ordered_json ctx = {{"messages", {{{"role", "user"}, {"content", std::to_string(i)}}}},
                                {"add_generation_prompt", i % 2 == 0}};
      for (int k = 0; k < 200; ++k) out[i] = *shared.render(ctx);
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], "<user>" + std::to_string(i) + (i % 2 == 0 ? "True" : "False"));
}

TEST(ChatTemplateApi, PinnedClock) {
  tessil::ChatTemplateOptions o;
  o.pinned_time = 1767312000;
  auto r = tessil::render_chat_template("{{ strftime_now('%Y') }}", ordered_json::object(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "2026");
}

// The one-call form keeps its parse in the engine's cache, keyed by the text
// and the whole environment: the same text in the Quorin environment, or
// with another pinned clock, is another template.
TEST(ChatTemplateApi, OneCallFormKeepsItsParsePerEnvironment) {
  namespace jinja = tessil::jinja;
  const std::string text = "{{ true }}|{{ strftime_now('%Y') }}";
  const std::string name = "chat_template.jinja";
  jinja::Environment compatible = jinja::Environment::compatible();
  jinja::Environment pinned = compatible;
  pinned.pinned_time = 1767312000;  // 2026
  jinja::Environment later = compatible;
  later.pinned_time = 1767312000 + 366 * 86400;  // 2027
  struct Row {
    std::optional<std::int64_t> time;
    const jinja::Environment* environment;
    std::string expected;
  };
  const Row rows[] = {{pinned.pinned_time, &pinned, "True|2026"}, {later.pinned_time, &later, "True|2027"}};
  jinja::clear_kept_templates();
  // A Quorin parse of the same text must not be taken for the chat template.
  ASSERT_TRUE(jinja::parse_kept(text, name, jinja::Environment::quorin()));
  for (const Row& row : rows) {
    tessil::ChatTemplateOptions options;
    options.pinned_time = row.time;
    EXPECT_FALSE(jinja::template_kept(text, name, *row.environment));
    for (int call = 0; call < 2; ++call) {
      auto out = tessil::render_chat_template(text, ordered_json::object(), options);
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(*out, row.expected);
    }
    EXPECT_TRUE(jinja::template_kept(text, name, *row.environment));
  }
  // A kept ChatTemplate is the caller's own: parse() leaves the cache alone.
  const std::string own = "{{ 'own' }}";
  ASSERT_TRUE(tessil::ChatTemplate::parse(own));
  EXPECT_FALSE(jinja::template_kept(own, name, compatible));
  // A text that fails to parse is not kept and fails every time.
  const std::string broken = "{% if x %}";
  EXPECT_FALSE(tessil::render_chat_template(broken, ordered_json::object()));
  EXPECT_FALSE(tessil::render_chat_template(broken, ordered_json::object()));
  EXPECT_FALSE(jinja::template_kept(broken, name, compatible));
}

// A method that would change a list or a map in place fails as Jinja2's
// sandbox fails it (its text first, so that searching finds answers), and
// says what to do instead; the same names elsewhere stay plain undefined.
TEST(ChatTemplateApi, MutatingMethodsSayTemplatesCannotChangeListsOrMaps) {
  const std::string advice = " object is unsafe. Templates cannot change lists or maps: build a new one (l + [x]), "
                             "or keep a changing value in a namespace (line 1)";
  const std::pair<const char*, std::string> rows[] = {
      {"{% set l = [1] %}{{ l.append(2) }}", "access to attribute 'append' of 'list'" + advice},
      {"{{ [2, 1].sort() }}", "access to attribute 'sort' of 'list'" + advice},
      {"{{ messages.extend([]) }}", "access to attribute 'extend' of 'list'" + advice},
      {"{% set d = {} %}{{ d.update({'a': 1}) }}", "access to attribute 'update' of 'dict'" + advice},
      {"{{ {'a': 1}.setdefault('b', 2) }}", "access to attribute 'setdefault' of 'dict'" + advice},
      {"{{ (1,).append(2) }}", "'append' is undefined (line 1)"},
      {"{{ 'x'.update() }}", "'update' is undefined (line 1)"},
  };
  for (const auto& [source, expected] : rows) {
    auto out = tessil::render_chat_template(source, ordered_json{{"messages", ordered_json::array()}});
    ASSERT_FALSE(out) << source;
    EXPECT_EQ(out.error().message, expected) << source;
  }
  // A map's own key of that name is its value, as before.
  EXPECT_EQ(*tessil::render_chat_template("{{ d.update }}", ordered_json{{"d", {{"update", 1}}}}), "1");
}

// The Quorin environment is the one jinja::parse(source) gives.
TEST(QuorinEnvironment, KeepsItsOwnSettings) {
  auto render = [](const char* src) -> std::string {
    auto t = tessil::jinja::parse(src);
    if (!t) return "parse error: " + t.error().message;
    auto r = tessil::jinja::render(**t, ordered_json::object());
    return r ? *r : "error: " + r.error().message;
  };
  EXPECT_EQ(render("{{ none }}|{{ true }}|{{ false }}|{{ [none, true] }}|{{ {'a': 1} | tojson }}"),
            "none|true|false|[None, True]|{\"a\": 1}");
  EXPECT_EQ(render("{{ 1 | tojson(indent=2) }}").rfind("error: ", 0), 0u);
  EXPECT_EQ(render("{% generation %}x{% endgeneration %}").rfind("parse error: encountered unknown tag 'generation'", 0),
            0u);
  EXPECT_EQ(render("{{ strftime_now is defined }}"), "false");
  // The engine gaps are closed in both environments.
  EXPECT_EQ(render("{{ range(*[1, 3]) | list }}{{ none | map('upper') | list }}{% set j = joiner('-') %}{{ j() }}{{ j() }}"),
            "[1, 2][]-");
}

}  // namespace
