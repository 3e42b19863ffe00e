// The validation rules of a chat request, each with its exact message, in
// the order they apply.
#include <gtest/gtest.h>

#include "tessil/render.hpp"

namespace tessil {
namespace {

// One row of the rule table; `what` becomes the gtest case name, so it must be unique and hold
// only letters, digits and underscores, and the request is given as a JSON messages array.
struct Rule {
  const char* what;
  const char* messages_json;
  ErrorKind kind;
  const char* message;  // empty: the request is accepted
};

// gtest calls this overload to print a parameter in failure output and test listings; printing the
// row name keeps that readable instead of dumping the struct's bytes.
void PrintTo(const Rule& rule, std::ostream* os) { *os << rule.what; }

// Renders with qrn4 and default options apart from the messages, so a refusal comes from message
// validation or parameter parsing; each table JSON must be readable by read_messages, whose result
// is taken with value().
Result<std::string, TessilError> render4(const char* messages_json) {
  RenderQrn4Options o;
  o.messages = read_messages(Json::parse(messages_json)).value();
  return render_qrn4(o);
}

// Empty fixture: each instance receives one Rule from the table through GetParam().
class ValidationRule : public testing::TestWithParam<Rule> {};

TEST_P(ValidationRule, AppliesWithExactMessage) {
  const Rule& rule = GetParam();
  auto result = render4(rule.messages_json);
  // The streamed error text is built only when the expectation fails, so result.error() is reached
  // only for a refused request.
  if (*rule.message == '\0') {
    EXPECT_TRUE(result.ok()) << result.error().display();
    return;
  }
  // ASSERT ends the case here, so error() below is never read from a successful result.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, rule.kind);
  // Only Validation messages are compared exactly; rows of another kind, such as the Json rows,
  // are matched on the kind alone, whatever their message text.
  if (rule.kind == ErrorKind::Validation) {
    EXPECT_EQ(result.error().message, rule.message);
  }
}

constexpr auto V = ErrorKind::Validation;

// Rows follow the order in which the rules apply, and the name generator turns each `what` into
// the case name, e.g. Table/ValidationRule.AppliesWithExactMessage/tool_missing_id.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidationRule,
    testing::Values(
        // Tool turns.
        Rule{"tool_missing_id", R"([{"role": "user"}, {"role": "tool", "content": []}])", V,
             "tool message[1] missing tool_call_id"},
        Rule{"tool_empty_id_accepted", R"([{"role": "tool", "tool_call_id": ""}])", V, ""},
        Rule{"tool_unknown_id_accepted", R"([{"role": "tool", "tool_call_id": "never-called"}])", V, ""},
        Rule{"tool_text_without_text", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "text"}]}])", V,
             "text content type must have text field"},
        Rule{"tool_thinking", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "thinking", "thinking": "t"}]}])", V,
             "thinking content type cannot be used in tool messages"},
        Rule{"tool_image_without_image", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "image"}]}])", V,
             "image content type must have image field"},
        Rule{"tool_document_without_document", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "document"}]}])", V,
             "document content type must have document field"},
        Rule{"tool_multipart_without_multipart", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart"}]}])", V,
             "multipart content type must have multipart field"},
        Rule{"tool_document_in_multipart", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "document", "document": {}}]}]}])", V,
             "document content cannot be nested in multipart content"},
        Rule{"tool_multipart_in_multipart", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "multipart", "multipart": []}]}]}])", V,
             "multipart content cannot be nested in other multipart content"},
        Rule{"tool_nested_text_without_text", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "text"}]}]}])", V,
             "text content type must have text field"},
        Rule{"tool_unknown_item", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "unknown"}]}])", V,
             "invalid content type"},
        Rule{"tool_text_and_image_multipart_accepted", R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": [{"type": "text", "text": "t"}, {"type": "image", "image": {"template_placeholder": "<i>"}}]}]}])", V, ""},
        // A tool turn's own tool calls are not looked at.
        Rule{"tool_turn_tool_calls_ignored", R"([{"role": "tool", "tool_call_id": "a", "tool_calls": [{"id": "", "name": "n", "parameters": "x"}]}])", V, ""},
        // Other turns.
        Rule{"user_tool_call_before_content", R"([{"role": "user", "content": [{"type": "document", "document": {}}], "tool_calls": [{"id": "a", "name": "n", "parameters": "{}"}]}])", V,
             "tool calls are only supported for chatbot/assistant messages"},
        Rule{"empty_call_id", R"([{"role": "user"}, {"role": "chatbot", "tool_calls": [{"id": "", "name": "n", "parameters": "{}"}]}])", V,
             "message[1] has tool call with empty id"},
        Rule{"duplicate_call_id_across_turns", R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": "{}"}]}, {"role": "user"}, {"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": "{}"}]}])", V,
             "message[2] has duplicate tool call id: a"},
        Rule{"duplicate_call_id_same_turn", R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": "{}"}, {"id": "a", "name": "m", "parameters": "{}"}]}])", V,
             "message[0] has duplicate tool call id: a"},
        // Tool turns take no part in the duplicate check.
        Rule{"tool_id_then_call_id_accepted", R"([{"role": "tool", "tool_call_id": "a"}, {"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": "{}"}]}])", V, ""},
        Rule{"document_in_user_turn", R"([{"role": "user", "content": [{"type": "document", "document": {}}]}])", V,
             "content type object is not supported for non-tool messages"},
        Rule{"multipart_in_system_turn", R"([{"role": "system", "content": [{"type": "multipart", "multipart": []}]}])", V,
             "content type multipart is not supported for non-tool messages"},
        Rule{"unknown_item_skipped", R"([{"role": "user", "content": [{"type": "unknown"}, {"type": "text"}, {"type": "image"}]}])", V, ""},
        // Content is checked before tool-call parameters are parsed.
        Rule{"content_before_parameters", R"([{"role": "chatbot", "content": [{"type": "document", "document": {}}], "tool_calls": [{"id": "a", "name": "n", "parameters": "not json"}]}])", V,
             "content type object is not supported for non-tool messages"},
        Rule{"parameters_not_json", R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": "{\"a\": }"}]}])", ErrorKind::Json, "x"},
        Rule{"parameters_empty_text", R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": ""}]}])", ErrorKind::Json, "x"},
        Rule{"parameters_empty_object_accepted", R"([{"role": "chatbot", "tool_calls": [{"id": "a", "name": "n", "parameters": "{}"}]}])", V, ""},
        // The first failing message ends the walk.
        Rule{"first_failure_wins", R"([{"role": "user", "content": [{"type": "multipart", "multipart": []}]}, {"role": "tool"}])", V,
             "content type multipart is not supported for non-tool messages"}),
    [](const testing::TestParamInfo<Rule>& info) { return std::string(info.param.what); });

// The first message alone would break the empty-id rule and the second the non-tool multipart
// rule; getting the quorin 3 multipart message instead shows that qrn3 checks for top-level
// multipart before the rules it shares with qrn4.
TEST(Validation, Qrn3RefusesTopLevelMultipartBeforeOtherRules) {
  RenderQrn3Options o;
  o.messages = read_messages(Json::parse(R"([
    {"role": "chatbot", "tool_calls": [{"id": "", "name": "n", "parameters": "{}"}]},
    {"role": "user", "content": [{"type": "multipart", "multipart": []}]}])")).value();
  auto result = render_qrn3(o);
  ASSERT_FALSE(result.ok());
  // display() puts the kind's label before the message, here "Template validation error: ".
  EXPECT_EQ(result.error().display(),
            "Template validation error: multipart content type is not supported for quorin 3");
  // Nested inside a tool turn's multipart is still multipart at the top level.
  o.messages = read_messages(Json::parse(
      R"([{"role": "tool", "tool_call_id": "a", "content": [{"type": "multipart", "multipart": []}]}])")).value();
  // The table's tool_text_and_image_multipart_accepted row shows qrn4 accepting multipart in a
  // tool turn, yet qrn3 refuses it with the same message.
  EXPECT_EQ(render_qrn3(o).error().message, "multipart content type is not supported for quorin 3");
}

// A parameters string of 100000 opening brackets followed by 100000 closing ones nests arrays
// 100000 deep; rendering must return a Json error instead of crashing.
TEST(Validation, DeeplyNestedParametersAreRefusedNotCrashing) {
  RenderQrn4Options o;
  Message m;
  m.role = Role::Chatbot;
  // Only the parameters are unusual: id "a" and name "n" are valid, so no earlier rule refuses the
  // call before the parameters are read.
  m.tool_calls = {{"a", "n", std::string(100000, '[') + std::string(100000, ']')}};
  o.messages = {m};
  auto result = render_qrn4(o);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::Json);
}

}  // namespace
}  // namespace tessil
