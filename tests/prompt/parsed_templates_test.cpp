// Callers' templates are kept parsed by their exact text: a template sent
// again renders from the kept parse, any change of the text is a new
// template, and the cache stays within its bounds.
#include <gtest/gtest.h>

#include <string>

#include "tessil/render.hpp"
#include "prompt/formats/formats.hpp"
#include "prompt/backends/parsed_templates.hpp"

namespace tessil::prompt {
namespace {

RenderQrn4Options with_template(std::string text) {
  auto options = read_render_qrn4_options_json(
      R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}]})");
  EXPECT_TRUE(options.ok());
  options->template_jinja = std::move(text);
  return *options;
}

std::string render(const std::string& text) {
  auto out = render_qrn5(with_template(text));
  return out ? *out : "error: " + out.error().display();
}

TEST(ParsedTemplates, SameTextReusesTheParseAndAnyChangeIsANewTemplate) {
  clear_parsed_template_cache();
  const std::string text = "{% for m in messages %}{{ m.role }}{% endfor %}";
  EXPECT_FALSE(parsed_template_cached(text));
  EXPECT_EQ(render(text), "USER");
  EXPECT_TRUE(parsed_template_cached(text));
  EXPECT_EQ(render(text), "USER");
  // Same size, one byte apart: must not be taken for the cached one.
  const std::string other = "{% for m in messages %}{{ m.rolE }}{% endfor %}";
  ASSERT_EQ(other.size(), text.size());
  EXPECT_EQ(render(other), "");
  EXPECT_EQ(render(text), "USER");
}

TEST(ParsedTemplates, ErrorsAreReportedOnEveryCallAndNotKept) {
  clear_parsed_template_cache();
  const std::string broken = "{% if messages %}unclosed";
  const std::string first = render(broken);
  EXPECT_NE(first.find("error: Template parsing error: "), std::string::npos) << first;
  EXPECT_EQ(render(broken), first);
  EXPECT_FALSE(parsed_template_cached(broken));
}

TEST(ParsedTemplates, BuiltInTemplatesAreNotCountedAgainstTheCache) {
  clear_parsed_template_cache();
  const std::string builtin(*builtin_jinja_template(Format::Qrn5, "qrn5"));
  EXPECT_TRUE(render_qrn5(with_template(builtin)).ok());
  EXPECT_FALSE(parsed_template_cached(builtin));
}

TEST(ParsedTemplates, CacheKeepsTheMostRecentlyUsedWithinItsBounds) {
  clear_parsed_template_cache();
  auto numbered = [](std::size_t i) { return "{{ " + std::to_string(i) + " }}"; };
  for (std::size_t i = 0; i <= kCachedTemplates; ++i) EXPECT_EQ(render(numbered(i)), std::to_string(i));
  EXPECT_FALSE(parsed_template_cached(numbered(0)));  // the oldest went
  EXPECT_TRUE(parsed_template_cached(numbered(1)));
  EXPECT_TRUE(parsed_template_cached(numbered(kCachedTemplates)));

  // Using an entry makes it the newest: it survives the next addition.
  EXPECT_EQ(render(numbered(1)), "1");
  EXPECT_EQ(render(numbered(100)), "100");
  EXPECT_TRUE(parsed_template_cached(numbered(1)));
  EXPECT_FALSE(parsed_template_cached(numbered(2)));

  // Too long to keep: parsed on every call.
  const std::string long_text = "{{ 7 }}" + std::string(kCachedTemplateBytes, 'x');
  EXPECT_EQ(render(long_text).size(), long_text.size() - 6);
  EXPECT_FALSE(parsed_template_cached(long_text));

  // The byte bound evicts before the count does.
  clear_parsed_template_cache();
  const std::size_t per = kCachedTemplateBytes;
  const std::size_t fit = kCachedTotalBytes / per;
  auto big = [per](std::size_t i) {
    std::string t = "{{ " + std::to_string(i) + " }}";
    return t + std::string(per - t.size(), 'y');
  };
  for (std::size_t i = 0; i <= fit; ++i) EXPECT_EQ(render(big(i)).substr(0, 1), std::to_string(i));
  EXPECT_FALSE(parsed_template_cached(big(0)));
  EXPECT_TRUE(parsed_template_cached(big(fit)));
}

}  // namespace
}  // namespace tessil::prompt
