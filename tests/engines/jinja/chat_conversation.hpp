// A synthetic chat request in the converted Jinja shapes (messages with
// content items, tool calls and tool results, tools, documents), for the
// whole-template conformance case and the Jinja benchmark.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tessil::jinja::testing {

// A context with `turns` messages (at least 2): a system message, then
// repeating user / assistant-with-tool-calls / tool result / assistant turns.
inline nlohmann::ordered_json chat_context(int turns) {
  using J = nlohmann::ordered_json;
  // Builds three tool definitions that differ only in the digit in the name and the description.
  // Each description contains double quotes, an ampersand and angle brackets, which escaping and
  // JSON filters in a template rewrite. Each parameter schema mixes a required string, an integer
  // with a default and an array of strings, so a template that walks the properties meets three
  // different shapes.
  J tools = J::array();
  for (int t = 0; t < 3; ++t) {
    tools.push_back({{"type", "function"},
                     {"function",
                      {{"name", "tool_" + std::to_string(t)},
                       {"description", "Looks things up in \"source\" " + std::to_string(t) + " & returns <results>."},
                       {"parameters",
                        {{"type", "object"},
                         {"properties",
                          {{"query", {{"type", "string"}, {"description", "What to search for."}}},
                           {"limit", {{"type", "integer"}, {"default", 10}}},
                           {"filters", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
                         {"required", J::array({"query"})}}}}}});
  }
  // Three documents with the same text but different URLs. The text has non-ASCII letters,
  // HTML-like tags, an ampersand, quotes and an embedded newline, so every document exercises
  // escaping, JSON encoding and line handling at once.
  J documents = J::array();
  for (int d = 0; d < 3; ++d) {
    documents.push_back({{"title", "Document " + std::to_string(d)},
                         {"data", {{"text", "Säntis is 2502 m high; <b>bold</b> & \"quoted\".\nLine two."},
                                   {"url", "https://example.com/" + std::to_string(d)}}}});
  }
  // The system message is always first and is pushed before the loop, so the loop adds messages 1
  // through turns - 1 and the array ends up with exactly `turns` messages. When turns is 1 or
  // less, only the system message is present.
  J messages = J::array();
  messages.push_back({{"role", "system"}, {"content", "You are a helpful assistant. Answer briefly."}});
  // The counter links tool calls to tool results. The assistant turn (i % 4 == 2) stamps the
  // current value into its call, and the following tool turn (i % 4 == 3) uses the same value and
  // then increments it. For example, i = 2 gives call "0", i = 3 gives the result for 0, and i = 6
  // gives call "1".
  int call_id = 0;
  // The message kind cycles on i % 4: 1 is user, 2 is assistant with a tool call, 3 is tool
  // result, and 0 is assistant text. For turns = 7 the roles after the system message are user,
  // assistant call, tool, assistant, user, assistant call, so the conversation ends on a tool call
  // that has no result.
  for (int i = 1; i < turns; ++i) {
    switch (i % 4) {
      case 1:
        messages.push_back({{"role", "user"},
                            {"content", J::array({{{"type", "text"}, {"data", "Question"}, {"text", "What is the height of mountain " + std::to_string(i) + "?"}}})}});
        break;
      case 2:
        // The call arguments are a nested object holding a string with angle brackets, an integer,
        // an array, a boolean, a float and a null, so serialising them touches every JSON value
        // kind.
        messages.push_back(
            {{"role", "assistant"},
             {"tool_plan", "I will search for it."},
             {"tool_calls",
              J::array({{{"id", std::to_string(call_id)},
                         {"type", "function"},
                         {"function",
                          {{"name", "tool_0"},
                           {"arguments", {{"query", "height <" + std::to_string(i) + ">"}, {"limit", 3},
                                          {"filters", J::array({"geo", "alps"})}, {"exact", true},
                                          {"options", {{"lang", "en"}, {"score", 0.5}, {"none", nullptr}}}}}}}}})}});
        break;
      case 3:
        messages.push_back({{"role", "tool"},
                            {"tool_call_id", call_id++},
                            {"content", J::array({{{"type", "document"},
                                                   {"document", {{"data", {{"height", 2502}, {"unit", "m"}, {"note", "<approx>"}}}}}}})}});
        break;
      // Reached when i is a multiple of 4. The reply is split into two text items whose texts join
      // to one sentence, so a template must concatenate the content items in order.
      default:
        messages.push_back({{"role", "assistant"},
                            {"content", J::array({{{"type", "text"}, {"data", "a"}, {"text", "It is 2502 m high."}},
                                                  {{"type", "text"}, {"data", "b"}, {"text", " Anything else?"}}})}});
    }
  }
  // The top-level variables are kept in insertion order by ordered_json. Besides the lists built
  // above, they carry an empty string, a null and a true flag, which give templates an empty
  // value, a none value and a boolean to test.
  return J{{"bos_token", "<BOS_TOKEN>"},
           {"messages", messages},
           {"tools", tools},
           {"documents", documents},
           {"grounding", "enabled"},
           {"developer_instruction", "Be concise."},
           {"platform_instruction_override", ""},
           {"add_generation_prompt", true},
           {"response_format", nullptr}};
}

}  // namespace tessil::jinja::testing
