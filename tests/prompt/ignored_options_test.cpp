// Options a render call does not read are reported once per call through the
// library's log, while the prompt stays what it always was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessil/log.hpp"
#include "tessil/render.hpp"

namespace {

// Installs a log sink for its own lifetime and keeps only warnings from the render target. The
// destructor clears the sink, so each row's messages start empty.
struct Captured {
  std::vector<std::string> messages;
  Captured() {
    tessil::log::set_sink([this](const tessil::log::Record& r) {
      if (r.level == tessil::log::Level::Warn && r.target == "orvane_tessil::render")
        messages.emplace_back(r.message);
    });
  }
  ~Captured() { tessil::log::clear_sink(); }
};

// This is a bare member, not a whole object; the loop adds the braces and any extra members.
constexpr const char* kMessages = R"("messages": [{"role": "user", "content": [{"type": "text", "text": "Hi"}]}])";

TEST(IgnoredOptions, EachIgnoredOptionIsNamedOnce) {
  const struct {
    const char* format;
    std::string extra;
    std::vector<std::string> expected;
  } rows[] = {
      {"qrn3", R"("template_id": "qrn3-v2")", {"template_id is ignored: use_jinja is false, so the Liquid template renders"}},
      {"qrn4", R"("template_jinja": "x")", {"template_jinja is ignored: use_jinja is false, so the Liquid template renders"}},
      {"qrn4", R"("use_jinja": true, "template_id": "qrn4-v2", "template_jinja": "x")",
       {"template_jinja is ignored: template_id is given and names the template"}},
      {"qrn5", R"("response_prefix": "Sure")", {"response_prefix is ignored: the qrn5 built-in templates do not read it"}},
      // A caller's own template may read the variable: nothing to say.
      {"qrn5", R"("response_prefix": "Sure", "template_jinja": "{{ response_prefix }}")", {}},
      {"qrn4", R"("use_jinja": true, "template_id": "qrn4-v2")", {}},
      {"qrn3", "", {}},
  };
  for (const auto& row : rows) {
    // For example, the first row gives {"messages": […], "template_id": "qrn3-v2"}, while an empty
    // extra leaves only the messages.
    const std::string json = "{" + std::string(kMessages) + (row.extra.empty() ? "" : ", " + row.extra) + "}";
    Captured captured;
    std::string format = row.format;
    tessil::Result<std::string, tessil::TessilError> prompt = std::string();
    // qrn3 has a reader of its own; qrn4 and qrn5 share the qrn4 options reader and differ only in
    // the render call.
    if (format == "qrn3") {
      auto options = tessil::read_render_qrn3_options_json(json);
      ASSERT_TRUE(options) << json;
      prompt = tessil::render_qrn3(*options);
    } else {
      auto options = tessil::read_render_qrn4_options_json(json);
      ASSERT_TRUE(options) << json;
      prompt = format == "qrn4" ? tessil::render_qrn4(*options) : tessil::render_qrn5(*options);
    }
    EXPECT_TRUE(prompt) << json;
    // Comparing the whole vector checks the count and order too, so a warning logged twice fails
    // the row.
    EXPECT_EQ(captured.messages, row.expected) << format << " " << json;
  }
}

}  // namespace
