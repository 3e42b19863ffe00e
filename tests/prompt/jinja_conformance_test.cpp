// Every built-in Jinja template, rendered by our driver and engine, must give
// exactly the prompt Python Jinja2 gives for the same template text and the
// same context (the context our driver built, captured on its way into the
// engine). The requests cover plain chats, tools and documents, tool calls and
// results, citations, images, JSON mode, the reasoning switch, developer and
// platform texts, skip_preamble and leading system messages.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/jinja/jinja.hpp"
#include "tessil/render.hpp"
#include "prompt/jinja_capture.hpp"
#include "prompt/jinja_oracle.hpp"

namespace tessil {
namespace {

struct Case {
  std::string label;  // request name / operation / template id
  Result<std::string, TessilError> ours = std::string();
  prompt::JinjaRenderJob job;
};

const std::vector<std::string>& template_ids(const std::string& operation) {
  static const std::vector<std::string> qrn3 = {"qrn3-v1", "qrn3-v2", "qrn3-v3"};
  static const std::vector<std::string> qrn4 = {"qrn4-v1", "qrn4-v2", "qrn4_hf"};
  static const std::vector<std::string> qrn5 = {"qrn5", "qrn5-strict", "qrn5-no-escape"};
  return operation == "qrn3" ? qrn3 : operation == "qrn4" ? qrn4 : qrn5;
}

Result<std::string, TessilError> render(const std::string& operation, Json options,
                                        const std::string& id, prompt::JinjaJobCapture& c) {
  options["template_id"] = id;
  if (operation != "qrn5") options["use_jinja"] = true;
  if (operation == "qrn3") {
    auto read = read_render_qrn3_options(options);
    if (!read) return unexpected(read.error());
    return c.render_qrn3(*read);
  }
  auto read = read_render_qrn4_options(options);
  if (!read) return unexpected(read.error());
  return operation == "qrn4" ? c.render_qrn4(*read) : c.render_qrn5(*read);
}

std::vector<Case> render_all_requests() {
  std::ifstream in(std::string(TESSIL_TEST_DATA) + "/jinja/conformance_requests.json");
  const Json requests = Json::parse(in);
  std::vector<Case> cases;
  for (const Json& request : requests) {
    for (const Json& op : request.at("operations")) {
      const std::string operation = op.get<std::string>();
      for (const std::string& id : template_ids(operation)) {
        Case c;
        c.label = request.at("name").get<std::string>() + " / " + operation + " / " + id;
        prompt::JinjaJobCapture capture;
        c.ours = render(operation, request.at("options"), id, capture);
        if (!capture.jobs().empty()) c.job = capture.jobs().back();
        cases.push_back(c);

        // The same template as another host would use it: the switches our
        // drivers pin left out, so that the templates' own defaults apply
        // (leading system message as developer text, renumbered call ids,
        // grounding off, citations off, JSON-lines tool results).
        Case other = c;
        other.label += " / host defaults";
        for (const char* key : {"convert_first_system_msg", "regen_tool_call_ids", "grounding",
                                "enable_citations", "json_tool_results", "skip_thinking",
                                "developer_instruction", "developer_preamble", "response_prefix"})
          other.job.context.erase(key);
        auto parsed = jinja::parse(other.job.source);
        if (parsed) {
          auto rendered = jinja::render(**parsed, other.job.context);
          other.ours = rendered ? Result<std::string, TessilError>(*rendered)
                                : unexpected(TessilError::jinja(rendered.error().message));
        } else {
          other.ours = unexpected(TessilError::jinja(parsed.error().message));
        }
        cases.push_back(std::move(other));
      }
    }
  }
  return cases;
}

TEST(JinjaConformance, BuiltinTemplatesRenderLikeJinja2) {
  std::vector<Case> cases = render_all_requests();
  ASSERT_GT(cases.size(), 100u);

  std::vector<std::pair<std::string, Json>> jobs;
  for (const Case& c : cases) jobs.emplace_back(c.job.source, c.job.context);
  std::string failure;
  const auto answers = test::oracle_render(jobs, &failure);
  ASSERT_TRUE(failure.empty()) << failure;
  ASSERT_EQ(answers.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.ours.ok()) << c.ours.error().display();
    ASSERT_FALSE(c.job.source.empty()) << "the render did not reach the Jinja engine";
    ASSERT_TRUE(answers[i].ok) << "Jinja2 failed: " << answers[i].error;
    EXPECT_EQ(*c.ours, answers[i].prompt) << test::first_difference(*c.ours, answers[i].prompt);
  }
}

}  // namespace
}  // namespace tessil
