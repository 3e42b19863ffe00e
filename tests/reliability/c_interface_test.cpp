// The C interface against hostile callers: invalid UTF-8 in every string
// argument and enumeration codes outside their enumerations. Each call gives
// a result (repaired text) or a clear error string, never a crash, and
// whatever it returns is valid UTF-8.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessil/tessil.h"
#include "tessil/text.hpp"

namespace {

// Overlong form, lone continuation byte, truncated sequence, surrogate,
// code point above U+10FFFF and bytes that never occur in UTF-8.
const char kBad[] = "a\xC0\xAF b\x80 c\xE2\x82 d\xED\xA0\x80 e\xF4\x90\x80\x80 f\xFE\xFF";
// The same bytes inside a JSON string, for fields that hold JSON text.
const std::string kBadJson = std::string("{\"k\": \"") + kBad + "\"}";

bool valid(const char* s) { return s == nullptr || tessil::is_valid_utf8(s); }

// ------------------------------- filter ------------------------------------

TEST(CInterfaceUtf8, FilterStringsAreRepaired) {
  // The stop list holds kBad first and "<STOP>" second, so `stops + 1` with length 1 makes only
  // "<STOP>" an exclusive stop, while both strings become inclusive stops.
  const char* stops[] = {kBad, "<STOP>"};
  TessilFilterOptions* options = tessil_filter_options_new();
  tessil_filter_options_qrn4(options);
  tessil_filter_options_remove_token(options, kBad);
  tessil_filter_options_with_inclusive_stops(options, stops, 2);
  tessil_filter_options_with_exclusive_stops(options, stops + 1, 1);
  TessilFilter* filter = tessil_filter_new(options);
  // The options are freed before the first write, so every write below runs on a filter whose
  // options object is already gone.
  tessil_filter_options_free(options);
  ASSERT_NE(filter, nullptr);

  std::string content;
  // The response marker opens the answer under the qrn4 preset. "\xF0\x9F" and "\x98\x80" split
  // one four-byte sequence across two writes. Both follow the first kBad, which is an inclusive
  // stop, so they test writes after the stream has ended.
  for (const char* token : {"<|START_RESPONSE|>", kBad, "\xF0\x9F", "\x98\x80", kBad}) {
    TessilFilterResult* r = tessil_filter_write_decoded(filter, token);
    ASSERT_NE(r, nullptr);
    // A write may not fail on invalid bytes; it must repair them. Streaming r->error shows the
    // message if it does fail.
    ASSERT_EQ(r->error, nullptr) << r->error;
    EXPECT_TRUE(valid(r->result->content));
    EXPECT_TRUE(valid(r->result->reasoning));
    // Content is null when a write releases nothing, so only non-null pieces are appended.
    if (r->result->content) content += r->result->content;
    tessil_aggregated_result_free(r);
  }
  // The flush releases anything still held back as a possible partial tag or stop. Its result
  // pointer may itself be null, hence the extra check below.
  TessilFilterResult* last = tessil_filter_flush_partials(filter);
  ASSERT_NE(last, nullptr);
  if (last->result && last->result->content) content += last->result->content;
  tessil_aggregated_result_free(last);
  tessil_filter_free(filter);
  // Each piece being valid is not enough: the concatenation must also be valid, so no multi-byte
  // sequence may be split between two releases.
  EXPECT_TRUE(tessil::is_valid_utf8(content));
  // The repaired first bad token is itself an inclusive stop: the stream ends
  // there, with the stop emitted.
  EXPECT_EQ(content, tessil::decode_utf8_lossy(kBad));
}

// ------------------------------- vision ------------------------------------

TEST(CInterfaceUtf8, VisionRefusesInvalidText) {
  // Both parsers take the same argument and return the same result type, so the loop runs the same
  // refusal checks on each through a function pointer.
  for (auto parse : {tessil_parse_vision_generation, tessil_parse_truncated_vision_generation}) {
    TessilVisionResult* r = parse(kBad);
    ASSERT_NE(r, nullptr);
    // Unlike the filter, the vision parsers do not repair: they return no generation and a fixed
    // error text.
    EXPECT_EQ(r->generation, nullptr);
    ASSERT_NE(r->error, nullptr);
    EXPECT_STREQ(r->error, "text is not valid UTF-8");
    tessil_vision_generation_free(r);
  }
}

// ------------------------------- render ------------------------------------

// A request that uses every string field of the structures.
struct Request {
  TessilImage image{"<image>"};
  // The user turn carries one text entry and one image entry that points at this object's own
  // image.
  TessilContent user_content[2] = {
      {TESSIL_CONTENT_TEXT, "Find it", nullptr, nullptr, nullptr, nullptr, 0},
      {TESSIL_CONTENT_IMAGE, nullptr, nullptr, &image, nullptr, nullptr, 0},
  };
  TessilContent chatbot_content[2] = {
      {TESSIL_CONTENT_THINKING, nullptr, "think", nullptr, nullptr, nullptr, 0},
      {TESSIL_CONTENT_TEXT, "Searching", nullptr, nullptr, nullptr, nullptr, 0},
  };
  // "call0" is matched by the tool message's tool_call_id below. The tool_call.id case spoils
  // both, so the pair still agrees after spoiling.
  TessilMessageToolCall call{"call0", "search", "{\"q\": \"x\"}"};
  TessilContent tool_content{TESSIL_CONTENT_DOCUMENT, nullptr, nullptr, nullptr, "{\"t\": \"r\"}", nullptr, 0};
  size_t result_index = 0;
  TessilSource source{0, &result_index, 1};
  // The citation text "Fo" is the first two bytes of the cited answer "Found", matching the 0 and
  // 2 beside it. The field is a non-const char*, hence the cast.
  TessilCitation citation{0, 2, const_cast<char*>("Fo"), &source, 1, false};
  TessilContent answer{TESSIL_CONTENT_TEXT, "Found", nullptr, nullptr, nullptr, nullptr, 0};
  // The four turns are: the user asks, the chatbot thinks and calls the tool, the tool replies,
  // and the chatbot answers with a citation.
  TessilMessage messages[4] = {
      {TESSIL_ROLE_USER, user_content, 2, nullptr, 0, nullptr, nullptr, 0},
      {TESSIL_ROLE_CHATBOT, chatbot_content, 2, &call, 1, nullptr, nullptr, 0},
      {TESSIL_ROLE_TOOL, &tool_content, 1, nullptr, 0, "call0", nullptr, 0},
      {TESSIL_ROLE_CHATBOT, &answer, 1, nullptr, 0, nullptr, &citation, 1},
  };
  const char* documents[1] = {"{\"title\": \"d\", \"text\": \"t\"}"};
  TessilTool tool{"search", "Searches", "{\"type\": \"object\"}"};
  // Value-initialised, so every field the constructor leaves alone (json_schema, template fields,
  // use_jinja, has_* flags) starts null, false or zero; the spoilers set them.
  TessilRenderQrn4Options o4{};
  TessilRenderQrn3Options o3{};

  // The qrn3 and qrn4 options share the same messages, documents and tool. Only o4 gets a
  // platform_instruction; o4 is also what the qrn5 renderer is given.
  Request() {
    o4.messages = messages;
    o4.messages_len = 4;
    o4.documents = documents;
    o4.documents_len = 1;
    o4.available_tools = &tool;
    o4.available_tools_len = 1;
    o4.dev_instruction = "Be brief.";
    o4.platform_instruction = "Platform.";
    o4.response_prefix = "Sure";
    o4.additional_template_fields = "{\"x\": \"y\"}";
    o4.escaped_special_tokens = "{\"<|START_RESPONSE|>\": \"[start]\"}";
    o3.messages = messages;
    o3.messages_len = 4;
    o3.documents = documents;
    o3.documents_len = 1;
    o3.available_tools = &tool;
    o3.available_tools_len = 1;
    o3.dev_instruction = "Be brief.";
    o3.response_prefix = "Sure";
    o3.additional_template_fields = "{\"x\": \"y\"}";
    o3.escaped_special_tokens = "{\"<|START_RESPONSE|>\": \"[start]\"}";
  }
  // Copying is deleted because the members point into the object itself (messages to contents,
  // contents to image, citation to source). A copy would keep pointing into the original.
  Request(const Request&) = delete;
};

// Text means the bad bytes are repaired and rendering succeeds. AnyError means any refusal.
// InternalError means a refusal whose message starts with TESSIL_INTERNAL_ERROR_PREFIX.
enum class Expect { Text, AnyError, InternalError };

struct RenderOutcome {
  bool ok;
  std::string text;
};

// Checks that exactly one of text and error is set and that both are valid UTF-8, then frees the
// result. A null result yields a failed outcome whose text is "NULL result".
RenderOutcome take(TessilRenderResult* r) {
  EXPECT_NE(r, nullptr);
  if (r == nullptr) return {false, "NULL result"};
  EXPECT_TRUE((r->text == nullptr) != (r->error == nullptr));
  EXPECT_TRUE(valid(r->text));
  EXPECT_TRUE(valid(r->error));
  // The returned string is copied out before the free, because it belongs to r.
  RenderOutcome out{r->text != nullptr, r->text ? r->text : (r->error ? r->error : "")};
  tessil_render_result_free(r);
  return out;
}

struct BadField {
  const char* name;
  std::function<void(Request&)> spoil;
  Expect expect;
};

TEST(CInterfaceUtf8, EveryRenderStringIsRepairedOrRefused) {
  // Each entry spoils exactly one string field. JSON-holding fields get kBadJson so that they
  // still parse as JSON, and only the string inside them carries the bad bytes.
  const std::vector<BadField> fields = {
      {"content.text", [](Request& q) { q.user_content[0].text = kBad; }, Expect::Text},
      {"content.thinking", [](Request& q) { q.chatbot_content[0].thinking = kBad; }, Expect::Text},
      {"image.template_placeholder", [](Request& q) { q.image.template_placeholder = kBad; }, Expect::Text},
      {"content.document", [](Request& q) { q.tool_content.document = kBadJson.c_str(); }, Expect::Text},
      {"tool_call.id", [](Request& q) { q.call.id = kBad, q.messages[2].tool_call_id = kBad; }, Expect::Text},
      {"tool_call.name", [](Request& q) { q.call.name = kBad; }, Expect::Text},
      {"tool_call.parameters", [](Request& q) { q.call.parameters = kBadJson.c_str(); }, Expect::Text},
      {"citation.text", [](Request& q) { q.citation.text = const_cast<char*>(kBad); }, Expect::Text},
      {"documents[0]", [](Request& q) { q.documents[0] = kBadJson.c_str(); }, Expect::Text},
      {"tool.name", [](Request& q) { q.tool.name = kBad; }, Expect::Text},
      {"tool.description", [](Request& q) { q.tool.description = kBad; }, Expect::Text},
      {"tool.parameters", [](Request& q) { q.tool.parameters = kBadJson.c_str(); }, Expect::Text},
      {"dev_instruction", [](Request& q) { q.o4.dev_instruction = q.o3.dev_instruction = kBad; }, Expect::Text},
      {"platform_instruction", [](Request& q) { q.o4.platform_instruction = kBad; }, Expect::Text},
      {"response_prefix", [](Request& q) { q.o4.response_prefix = q.o3.response_prefix = kBad; }, Expect::Text},
      {"json_schema", [](Request& q) { q.o4.json_schema = q.o3.json_schema = kBadJson.c_str(); }, Expect::Text},
      {"additional_template_fields",
       [](Request& q) { q.o4.additional_template_fields = q.o3.additional_template_fields = kBadJson.c_str(); },
       Expect::Text},
      {"escaped_special_tokens",
       [](Request& q) { q.o4.escaped_special_tokens = q.o3.escaped_special_tokens = kBadJson.c_str(); },
       Expect::Text},
      {"template_id",
       [](Request& q) {
         // A template id is only looked up on the Jinja path, so use_jinja is switched on to make
         // the spoiled id reach the code that reads it.
         q.o4.template_id = q.o3.template_id = kBad;
         q.o3.use_jinja = q.o4.use_jinja = true;
       },
       Expect::AnyError},
      {"template", [](Request& q) { q.o4.TESSIL_TEMPLATE_FIELD = q.o3.TESSIL_TEMPLATE_FIELD = kBad; },
       Expect::InternalError},
      {"template_jinja",
       [](Request& q) {
         q.o4.template_jinja = q.o3.template_jinja = kBad;
         q.o3.use_jinja = q.o4.use_jinja = true;
       },
       Expect::InternalError},
  };

  {  // The unspoiled request renders in every format.
    // A baseline: if the unspoiled request fails, every spoiled case would fail for the wrong
    // reason.
    Request q;
    ASSERT_TRUE(take(tessil_render_qrn3(&q.o3)).ok);
    ASSERT_TRUE(take(tessil_render_qrn4(&q.o4)).ok);
    ASSERT_TRUE(take(tessil_render_qrn5(&q.o4)).ok);
  }
  for (const auto& field : fields) {
    Request q;
    field.spoil(q);
    // All three formats are rendered from the same spoiled request before any check, so one
    // field's outcome is reported for each format.
    const RenderOutcome outcomes[] = {take(tessil_render_qrn3(&q.o3)), take(tessil_render_qrn4(&q.o4)),
                                      take(tessil_render_qrn5(&q.o4))};
    for (int format = 0; format < 3; ++format) {
      const RenderOutcome& out = outcomes[format];
      // The format index maps to the format name, for example 2 gives "qrn5".
      const std::string where = std::string(field.name) + " in qrn" + std::to_string(format + 3);
      switch (field.expect) {
        case Expect::Text: EXPECT_TRUE(out.ok) << where << ": " << out.text; break;
        case Expect::AnyError: EXPECT_FALSE(out.ok) << where; break;
        case Expect::InternalError:
          // qrn5 has no Liquid path: a spoiled Liquid template is refused first.
          if (format == 2 && std::string(field.name) == "template") {
            EXPECT_FALSE(out.ok) << where;
          } else {
            EXPECT_FALSE(out.ok) << where;
            // `rfind(prefix, 0)` can only match at position 0, so a result of 0 means the text
            // starts with the prefix.
            EXPECT_EQ(out.text.rfind(TESSIL_INTERNAL_ERROR_PREFIX, 0), 0u) << where << ": " << out.text;
          }
          break;
      }
    }
  }
}

// ------------------------- enumeration codes ---------------------------------

struct BadCode {
  const char* name;
  std::function<void(Request&)> spoil;
  // An empty error means the spoiled code is never read, so rendering must succeed.
  const char* error;  // the exact error, or "" when the code is not read
};

TEST(CInterfaceEnums, CodesOutsideTheirEnumerationAreRefused) {
  // Role 5 is one past the last listed code 4. 0xFFFFFFFF must be printed as 4294967295, the
  // unsigned value. The reasoning type is read only when has_reasoning_type is set, so 77 without
  // the flag passes.
  const std::vector<BadCode> cases = {
      {"role", [](Request& q) { q.messages[0].role = 5; },
       "invalid Role code 5 at messages[0].role, expected one of: 0 unknown, 1 system, 2 user, 3 chatbot, 4 tool"},
      {"role max", [](Request& q) { q.messages[3].role = 0xFFFFFFFFu; },
       "invalid Role code 4294967295 at messages[3].role, expected one of: 0 unknown, 1 system, 2 user, "
       "3 chatbot, 4 tool"},
      {"content type", [](Request& q) { q.user_content[1].type = 6; },
       "invalid ContentType code 6 at messages[0].content[1].type, expected one of: 0 unknown, 1 text, "
       "2 thinking, 3 image, 4 document, 5 multipart"},
      {"reasoning type", [](Request& q) { q.o3.reasoning_type = q.o4.reasoning_type = 3, q.o3.has_reasoning_type = q.o4.has_reasoning_type = true; },
       "invalid ReasoningType code 3 at reasoning_type, expected one of: 0 unknown, 1 enabled, 2 disabled"},
      {"reasoning type unread", [](Request& q) { q.o3.reasoning_type = q.o4.reasoning_type = 77; }, ""},
  };
  for (const auto& c : cases) {
    Request q;
    c.spoil(q);
    for (const RenderOutcome& out : {take(tessil_render_qrn3(&q.o3)), take(tessil_render_qrn4(&q.o4)),
                                     take(tessil_render_qrn5(&q.o4))}) {
      if (*c.error == '\0') {
        EXPECT_TRUE(out.ok) << c.name << ": " << out.text;
      } else {
        EXPECT_FALSE(out.ok) << c.name;
        // The exact message is compared for all three formats, including the path such as
        // messages[0].content[1].type.
        EXPECT_EQ(out.text, c.error) << c.name;
      }
    }
  }

  // Codes of one format's own options.
  struct Single {
    std::function<TessilRenderResult*(Request&)> render;
    const char* error;
  };
  // Each case sets one format's own option and renders only that format. The flagless cases
  // (grounding 3, safety_mode 9, citation_quality 9) must succeed, because unflagged codes are not
  // read. 0x80000000 appears in the message as 2147483648.
  const Single singles[] = {
      {[](Request& q) { q.o4.grounding = 3, q.o4.has_grounding = true; return tessil_render_qrn4(&q.o4); },
       "invalid Grounding code 3 at grounding, expected one of: 0 unknown, 1 enabled, 2 disabled"},
      {[](Request& q) { q.o4.grounding = 1000, q.o4.has_grounding = true; return tessil_render_qrn5(&q.o4); },
       "invalid Grounding code 1000 at grounding, expected one of: 0 unknown, 1 enabled, 2 disabled"},
      {[](Request& q) { q.o3.safety_mode = 4, q.o3.has_safety_mode = true; return tessil_render_qrn3(&q.o3); },
       "invalid SafetyMode code 4 at safety_mode, expected one of: 0 unknown, 1 none, 2 strict, 3 contextual"},
      {[](Request& q) {
         q.o3.citation_quality = 0x80000000u, q.o3.has_citation_quality = true;
         return tessil_render_qrn3(&q.o3);
       },
       "invalid CitationQuality code 2147483648 at citation_quality, expected one of: 0 unknown, 1 off, 2 on"},
      {[](Request& q) { q.o4.grounding = 3; return tessil_render_qrn4(&q.o4); }, ""},
      {[](Request& q) { q.o3.safety_mode = 9, q.o3.citation_quality = 9; return tessil_render_qrn3(&q.o3); }, ""},
  };
  for (const auto& s : singles) {
    Request q;
    const RenderOutcome out = take(s.render(q));
    if (*s.error == '\0') {
      EXPECT_TRUE(out.ok) << out.text;
    } else {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.text, s.error);
    }
  }
}

}  // namespace
