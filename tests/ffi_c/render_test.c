/* The rendering family of the C interface, exercised from plain C. Run under
** valgrind by the test suite, so leaks, double frees and reads past the
** caller's structures fail too.
**
** Several checks render the same request twice with one field changed and
** compare the prompts; custom templates that print context variables show
** how each C field arrived in the renderer. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tessil/tessil.h"

#include "check.h"

/* printf's %s must not receive NULL, so absent strings print as "(null)". */
static const char *show(const char *s) { return s ? s : "(null)"; }

/* Checks that `r` succeeded with exactly `expected` (NULL: any text). */
static void expect_text(TessilRenderResult *r, const char *expected, int line) {
  /* r == NULL is tested first, so the reads of r's fields that follow never touch a null result. A
     success needs text set and error NULL at once, and with expected given, an exact match as
     well. */
  if (r == NULL || r->text == NULL || r->error != NULL || (expected && strcmp(r->text, expected) != 0)) {
    fprintf(stderr, "%s:%d: expected text \"%s\"\n  got text \"%s\", error \"%s\"\n", __FILE__, line,
            show(expected), r ? show(r->text) : "(no result)", r ? show(r->error) : "");
    failures++;
  }
}

/* Checks that `r` failed with an error starting with `prefix`. */
static void expect_error(TessilRenderResult *r, const char *prefix, int line) {
  /* A failure must carry an error and no text. The strncmp compares only strlen(prefix)
     characters, so any detail after the prefix is accepted. */
  if (r == NULL || r->text != NULL || r->error == NULL || strncmp(r->error, prefix, strlen(prefix)) != 0) {
    fprintf(stderr, "%s:%d: expected error \"%s...\"\n  got text \"%s\", error \"%s\"\n", __FILE__, line, prefix,
            r ? show(r->text) : "(no result)", r ? show(r->error) : "");
    failures++;
  }
}

/* __LINE__ expands at the call site, so each report names the line of the check rather than a line
   inside the helper. */
#define EXPECT_TEXT(r, expected) expect_text((r), (expected), __LINE__)
#define EXPECT_ERROR(r, prefix) expect_error((r), (prefix), __LINE__)

/* Renders and returns a copy of the prompt (NULL on failure), freeing the
** result. */
static char *prompt3(const TessilRenderQrn3Options *o) {
  /* The result is freed before returning, so the prompt is copied into its own malloc'd buffer
     that the caller frees. A failed render is already counted by EXPECT_TEXT and yields NULL. */
  TessilRenderResult *r = tessil_render_qrn3(o);
  char *copy = NULL;
  EXPECT_TEXT(r, NULL);
  if (r && r->text) {
    copy = malloc(strlen(r->text) + 1);
    strcpy(copy, r->text);
  }
  tessil_render_result_free(r);
  return copy;
}

/* NULL on either side compares unequal, so a failed render can never make two prompts look the
   same. */
static int same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

/* Positional fields in layout order: type, text, thinking, image, document, multipart,
   multipart_len. */
static const TessilContent kHello = {TESSIL_CONTENT_TEXT, "Hello there", NULL, NULL, NULL, NULL, 0};
/* A single user message with one text part, in the order role, content, content_len, tool_calls,
   tool_calls_len, tool_call_id, citations, citations_len. Several tests point at it read-only. */
static const TessilMessage kUser = {TESSIL_ROLE_USER, &kHello, 1, NULL, 0, NULL, NULL, 0};

/* Warnings about the first document, counted by the log callback. */
static int g_document_warnings = 0;
/* The callback counts a line only when the level, the render target and the start of the message
   all match, so other log lines leave the count alone. 33 is the length of the quoted message
   start. */
static void count_document_warnings(void *user_data, uint32_t level, const char *target, const char *message) {
  (void)user_data;
  if (level == TESSIL_LOG_WARN && strcmp(target, "orvane_tessil::render") == 0 &&
      strncmp(message, "documents[0] is not a JSON object", 33) == 0)
    g_document_warnings++;
}

static void test_null_options_and_free(void) {
  /* A NULL options pointer still yields a result object that carries the error, and it is freed
     like a success. */
  TessilRenderResult *r = tessil_render_qrn3(NULL);
  EXPECT_ERROR(r, "null options pointer");
  /* This pins the whole message, whereas EXPECT_ERROR checks only its start. */
  CHECK(r && r->error && strcmp(r->error, "null options pointer") == 0);
  tessil_render_result_free(r);
  r = tessil_render_qrn4(NULL);
  EXPECT_ERROR(r, "null options pointer");
  tessil_render_result_free(r);
  r = tessil_render_qrn5(NULL);
  EXPECT_ERROR(r, "null options pointer");
  tessil_render_result_free(r);
  /* Freeing NULL must do nothing. Under valgrind, a crash or an invalid read here fails the run. */
  tessil_render_result_free(NULL);
}

/* One plain request per render function, every option at its default. */
static void test_default_requests(void) {
  TessilRenderQrn3Options o3;
  TessilRenderQrn4Options o4;
  TessilRenderResult *r;
  size_t len;

  /* Zeroing the structure leaves every pointer NULL, every count 0 and every has_ flag false. */
  memset(&o3, 0, sizeof o3);
  o3.messages = &kUser;
  o3.messages_len = 1;
  /* TESSIL_TEMPLATE_FIELD stands for the `template` member, as the UTF-8 error further down shows.
     With empty texts the built-in prompt checked below is still produced. */
  o3.TESSIL_TEMPLATE_FIELD = "";
  o3.template_jinja = "";
  r = tessil_render_qrn3(&o3);
  EXPECT_TEXT(r, NULL);
  if (r && r->text) {
    /* 11 is the length of "<BOS_TOKEN>", so this requires the prompt to start with it. */
    CHECK(strncmp(r->text, "<BOS_TOKEN>", 11) == 0);
    CHECK(strstr(r->text, "<|USER_TOKEN|>Hello there<|END_OF_TURN_TOKEN|>") != NULL);
  }
  tessil_render_result_free(r);

  memset(&o4, 0, sizeof o4);
  o4.messages = &kUser;
  o4.messages_len = 1;
  r = tessil_render_qrn4(&o4);
  EXPECT_TEXT(r, NULL);
  /* Unlike qrn3, qrn4 wraps user text in START_TEXT/END_TEXT markers. */
  if (r && r->text) CHECK(strstr(r->text, "<|USER_TOKEN|><|START_TEXT|>Hello there<|END_TEXT|>") != NULL);
  tessil_render_result_free(r);

  /* Quorin 5 takes the Jinja path and opens the reasoning of the reply. */
  r = tessil_render_qrn5(&o4);
  EXPECT_TEXT(r, NULL);
  if (r && r->text) {
    CHECK(strstr(r->text, "Hello there") != NULL);
    len = strlen(r->text);
    /* 18 is the length of "<|START_THINKING|>". len > 18 keeps r->text + len - 18 inside the
       string and requires text before the marker. */
    CHECK(len > 18 && strcmp(r->text + len - 18, "<|START_THINKING|>") == 0);
  }
  tessil_render_result_free(r);
}

/* How scalar options reach the template: a custom Liquid template prints the
** context variables they become. */
static void test_scalar_options_qrn3(void) {
  /* Values are separated by "|", so an empty value shows as two adjacent bars. The positions map
     one for one onto the expected strings below. */
  static const char *const kProbe =
      "{{ preamble }}|{{ citation_mode }}|{{ safety_mode }}|{{ skip_preamble }}|{{ skip_thinking }}|"
      "{{ reasoning_options.enabled }}|{{ response_prefix }}|{{ json_schema }}|{{ json_mode }}|"
      "{{ extra }}|{{ documents.size }}|{{ messages.size }}|{{ available_tools.size }}";
  TessilRenderQrn3Options o;
  TessilRenderResult *r;

  memset(&o, 0, sizeof o);
  o.TESSIL_TEMPLATE_FIELD = kProbe;
  /* Codes without their has_ flag are not read. */
  o.citation_quality = TESSIL_CITATION_QUALITY_OFF;
  o.safety_mode = 99;
  o.reasoning_type = 99;
  r = tessil_render_qrn3(&o);
  /* Read position by position: preamble is empty, citation_mode is ON despite OFF being stored,
     safety_mode is empty, both skip flags are false, reasoning_options.enabled is empty, json_mode
     is false, and all three sizes are 0 because nothing was given. */
  EXPECT_TEXT(r, "|ON||false|false||||false||0|0|0");
  tessil_render_result_free(r);

  o.dev_instruction = "Be brief.";
  o.has_citation_quality = true;
  o.safety_mode = TESSIL_SAFETY_MODE_CONTEXTUAL;
  o.has_safety_mode = true;
  o.reasoning_type = TESSIL_REASONING_TYPE_DISABLED;
  o.has_reasoning_type = true;
  o.skip_preamble = true;
  o.response_prefix = "Sure:";
  o.json_schema = "{\"type\": \"object\"}";
  o.json_mode = true;
  /* json_mode is given both as an option and in this JSON. The option's true wins over "caller
     loses", while extra passes through unchanged. */
  o.additional_template_fields = "{\"extra\": \"X\", \"json_mode\": \"caller loses\"}";
  r = tessil_render_qrn3(&o);
  /* Reasoning DISABLED prints skip_thinking true and reasoning_options.enabled false.
     has_citation_quality now lets the stored OFF through. */
  EXPECT_TEXT(r, "Be brief.|OFF|CONTEXTUAL|true|true|false|Sure:|{\"type\": \"object\"}|true|X|0|0|0");
  tessil_render_result_free(r);
}

static void test_scalar_options_qrn4(void) {
  TessilRenderQrn4Options o;
  TessilRenderResult *r;

  memset(&o, 0, sizeof o);
  /* The C fields dev_instruction and platform_instruction reach the template as
     developer_instruction and platform_instruction_override. */
  o.TESSIL_TEMPLATE_FIELD = "{{ developer_instruction }}|{{ platform_instruction_override }}|{{ grounding }}";
  o.grounding = TESSIL_GROUNDING_DISABLED; /* ignored: no has_grounding */
  r = tessil_render_qrn4(&o);
  /* With has_grounding false, the default ENABLED appears instead of the stored DISABLED code. */
  EXPECT_TEXT(r, "||ENABLED");
  tessil_render_result_free(r);

  o.dev_instruction = "dev";
  o.platform_instruction = "platform";
  o.has_grounding = true;
  r = tessil_render_qrn4(&o);
  EXPECT_TEXT(r, "dev|platform|DISABLED");
  tessil_render_result_free(r);
}

/* Which of `template` and `template_jinja` each function takes. */
static void test_template_choice(void) {
  TessilRenderQrn3Options o3;
  TessilRenderQrn4Options o4;
  TessilRenderResult *r;
  char *builtin_jinja;

  memset(&o3, 0, sizeof o3);
  /* bos_token prints nothing on the Liquid path but "<BOS_TOKEN>" on the Jinja path, as the two
     expected texts show. */
  o3.TESSIL_TEMPLATE_FIELD = "L{{ bos_token }}";
  o3.template_jinja = "J{{ bos_token }}";
  r = tessil_render_qrn3(&o3);
  EXPECT_TEXT(r, "L");
  tessil_render_result_free(r);
  o3.use_jinja = true;
  r = tessil_render_qrn3(&o3);
  EXPECT_TEXT(r, "J<BOS_TOKEN>");
  tessil_render_result_free(r);
  /* template_id wins over template_jinja; an unknown one is refused. */
  o3.template_id = "qrn4-v1";
  r = tessil_render_qrn3(&o3);
  EXPECT_ERROR(r, "Template validation error: unknown template id: qrn4-v1");
  tessil_render_result_free(r);
  /* use_jinja with an empty template_jinja: the built-in "qrn3-v1", never
  ** the Liquid text. */
  o3.template_id = NULL;
  o3.template_jinja = "";
  o3.messages = &kUser;
  o3.messages_len = 1;
  /* This prompt comes from the built-in Jinja template, and it must match the prompt from naming
     "qrn3-v1" explicitly. */
  builtin_jinja = prompt3(&o3);
  o3.template_id = "qrn3-v1";
  {
    char *by_id = prompt3(&o3);
    CHECK(same(builtin_jinja, by_id));
    free(by_id);
  }
  /* The Liquid text began with 'L'. A prompt whose first character is not 'L' shows it was not
     used, and a prompt with no 'L' at all also passes. */
  CHECK(builtin_jinja && strchr(builtin_jinja, 'L') != builtin_jinja);
  free(builtin_jinja);

  memset(&o4, 0, sizeof o4);
  o4.messages = &kUser;
  o4.messages_len = 1;
  o4.TESSIL_TEMPLATE_FIELD = "L";
  o4.template_jinja = "J";
  r = tessil_render_qrn4(&o4);
  EXPECT_TEXT(r, "L");
  tessil_render_result_free(r);
  o4.use_jinja = true;
  r = tessil_render_qrn4(&o4);
  EXPECT_TEXT(r, "J");
  tessil_render_result_free(r);
  /* With use_jinja the Liquid text is dropped, so Quorin 5 renders its
  ** default template instead of refusing it. */
  o4.template_jinja = "";
  r = tessil_render_qrn5(&o4);
  EXPECT_TEXT(r, NULL);
  if (r && r->text) CHECK(strstr(r->text, "Hello there") != NULL);
  tessil_render_result_free(r);
}

static void test_qrn5_refuses_liquid(void) {
  TessilRenderQrn4Options o;
  TessilRenderResult *r;

  memset(&o, 0, sizeof o);
  o.messages = &kUser;
  o.messages_len = 1;
  /* A non-empty Liquid text with no Jinja text is rejected with an error rather than ignored. */
  o.TESSIL_TEMPLATE_FIELD = "{{ messages }}";
  o.template_jinja = "";
  r = tessil_render_qrn5(&o);
  EXPECT_ERROR(r, "Template validation error: QRN5 does not support liquid templates; "
                  "use template_jinja or template_id instead");
  CHECK(r && r->error &&
        strcmp(r->error, "Template validation error: QRN5 does not support liquid templates; "
                         "use template_jinja or template_id instead") == 0);
  tessil_render_result_free(r);

  /* A Jinja template next to it is used instead; json_tool_results defaults
  ** to false unless the caller set it. */
  o.template_jinja = "{{ json_tool_results }}";
  r = tessil_render_qrn5(&o);
  EXPECT_TEXT(r, "false");
  tessil_render_result_free(r);
  /* Here the caller's JSON overrides the default false. In the qrn3 test, by contrast, the
     json_mode option won over the caller's value. */
  o.additional_template_fields = "{\"json_tool_results\": true}";
  r = tessil_render_qrn5(&o);
  EXPECT_TEXT(r, "true");
  tessil_render_result_free(r);
}

/* JSON texts that are not one JSON object read as an empty object. */
static void test_malformed_json_texts(void) {
  /* Plain text, an array, a string, an unterminated object, two objects in a row and the empty
     string: none of these is exactly one JSON object. */
  static const char *const kNotObjects[] = {"not json", "[1, 2]", "\"text\"", "{\"a\": 1", "{} {}", ""};
  /* docs[0] is swapped for each case. docs[1] carries "kept" so the reference shows the documents
     are rendered at all. */
  const char *docs[2] = {"{}", "{\"title\": \"kept\"}"};
  TessilRenderQrn3Options o;
  char *reference, *other;
  size_t i;

  memset(&o, 0, sizeof o);
  o.messages = &kUser;
  o.messages_len = 1;

  /* additional_template_fields: renders exactly as without it. */
  reference = prompt3(&o);
  /* sizeof over the array gives its 6 entries. */
  for (i = 0; i < sizeof kNotObjects / sizeof kNotObjects[0]; i++) {
    o.additional_template_fields = kNotObjects[i];
    other = prompt3(&o);
    CHECK(same(reference, other));
    free(other);
  }
  o.additional_template_fields = NULL;
  free(reference);

  /* A document that is not an object renders as the empty document, and
     the log says so once per render; an absent (NULL) document says nothing. */
  o.documents = docs;
  o.documents_len = 2;
  reference = prompt3(&o);
  CHECK(reference && strstr(reference, "kept") != NULL);
  /* The callback is installed only around the document loops and removed with NULL below, so
     warnings from other tests are never counted. */
  tessil_set_log_callback(count_document_warnings, NULL);
  for (i = 0; i < sizeof kNotObjects / sizeof kNotObjects[0]; i++) {
    docs[0] = kNotObjects[i];
    g_document_warnings = 0;
    other = prompt3(&o);
    CHECK(same(reference, other));
    /* Exactly one warning per render: a missing warning fails, and so does a repeated one. */
    CHECK(g_document_warnings == 1);
    free(other);
  }
  /* A NULL entry renders like the malformed ones but logs no warning. */
  docs[0] = NULL;
  g_document_warnings = 0;
  other = prompt3(&o);
  CHECK(same(reference, other));
  CHECK(g_document_warnings == 0);
  tessil_set_log_callback(NULL, NULL);
  free(other);
  free(reference);

  /* A NULL array with a count is empty. */
  o.documents = NULL;
  /* The count of 5 is ignored because the pointer is NULL, so documents.size prints 0. */
  o.documents_len = 5;
  o.TESSIL_TEMPLATE_FIELD = "{{ documents.size }}";
  {
    TessilRenderResult *r = tessil_render_qrn3(&o);
    EXPECT_TEXT(r, "0");
    tessil_render_result_free(r);
  }

  /* Nesting deeper than 128 levels is not read. */
  {
    /* The text holds {"x": (5 characters), 200 '[' and 200 ']', '}' and the terminator: 407 of the
       416 bytes. */
    char deep[2 * 200 + 16];
    TessilRenderResult *r;
    memset(deep, 0, sizeof deep);
    strcpy(deep, "{\"x\":");
    for (i = 0; i < 200; i++) strcat(deep, "[");
    for (i = 0; i < 200; i++) strcat(deep, "]");
    strcat(deep, "}");
    o.TESSIL_TEMPLATE_FIELD = "<{{ x }}>";
    o.additional_template_fields = deep;
    r = tessil_render_qrn3(&o);
    /* The whole text is dropped, so x is undefined and nothing prints between the brackets. */
    EXPECT_TEXT(r, "<>");
    tessil_render_result_free(r);
  }
}

/* A whole conversation through every input structure: tools, tool calls,
** tool results (document, multipart with an image), citations, escaped
** special tokens. */
static void test_conversation(void) {
  static const TessilImage kImage = {"IMAGE-1"};
  static const TessilContent kParts[2] = {
      {TESSIL_CONTENT_TEXT, "part text", NULL, NULL, NULL, NULL, 0},
      {TESSIL_CONTENT_IMAGE, NULL, NULL, &kImage, NULL, NULL, 0},
  };
  static const TessilContent kUserContent = {
      TESSIL_CONTENT_TEXT, "Weather? <|END_OF_TURN_TOKEN|>", NULL, NULL, NULL, NULL, 0};
  static const TessilContent kChatbotContent[2] = {
      {TESSIL_CONTENT_THINKING, NULL, "I will look it up.", NULL, NULL, NULL, 0},
      {TESSIL_CONTENT_TEXT, "It is sunny.", NULL, NULL, NULL, NULL, 0},
  };
  static const TessilMessageToolCall kCall = {"call-1", "weather", "{\"city\": \"Oslo\"}"};
  static const TessilContent kResults[2] = {
      {TESSIL_CONTENT_DOCUMENT, NULL, NULL, NULL, "{\"forecast\": \"sunny\"}", NULL, 0},
      {TESSIL_CONTENT_MULTIPART, NULL, NULL, NULL, NULL, kParts, 2},
  };
  /* The citation points at tool call 0 and its result 0, which the qrn4 prompt prints as 0:[0]. */
  size_t indices[1] = {0};
  TessilSource source;
  TessilCitation citation;
  TessilMessage messages[4];
  TessilTool tool = {"weather", "Looks up the weather.",
                     "{\"type\": \"object\", \"properties\": {\"city\": {\"type\": \"string\"}}}"};
  TessilRenderQrn4Options o;
  TessilRenderResult *r;

  source.tool_call_index = 0;
  source.tool_result_indices = indices;
  source.tool_result_indices_len = 1;
  /* Indices 6 to 11 cover "sunny" in "It is sunny." (characters 6 to 10), the span that ends up
     inside <co>...</co>. */
  citation.start_index = 6;
  citation.end_index = 11;
  citation.text = "sunny";
  citation.sources = &source;
  citation.sources_len = 1;
  citation.is_thinking = false;

  memset(messages, 0, sizeof messages);
  messages[0].role = TESSIL_ROLE_USER;
  messages[0].content = &kUserContent;
  messages[0].content_len = 1;
  messages[1].role = TESSIL_ROLE_CHATBOT;
  messages[1].tool_calls = &kCall;
  messages[1].tool_calls_len = 1;
  messages[2].role = TESSIL_ROLE_TOOL;
  messages[2].content = kResults;
  messages[2].content_len = 2;
  messages[2].tool_call_id = "call-1";
  messages[3].role = TESSIL_ROLE_CHATBOT;
  messages[3].content = kChatbotContent;
  messages[3].content_len = 2;
  messages[3].citations = &citation;
  messages[3].citations_len = 1;

  memset(&o, 0, sizeof o);
  o.messages = messages;
  o.messages_len = 4;
  o.available_tools = &tool;
  o.available_tools_len = 1;
  /* The end-of-turn token inside the user's text is replaced by "[eot]", as the first check below
     shows. */
  o.escaped_special_tokens = "{\"<|END_OF_TURN_TOKEN|>\": \"[eot]\", \"<|USER_TOKEN|>\": 7}";

  r = tessil_render_qrn4(&o);
  EXPECT_TEXT(r, NULL);
  if (r && r->text) {
    CHECK(strstr(r->text, "<|START_TEXT|>Weather? [eot]<|END_TEXT|>") != NULL);
    CHECK(strstr(r->text, "{\"name\": \"weather\", \"description\": \"Looks up the weather.\", \"parameters\": "
                          "{\"type\": \"object\", \"properties\": {\"city\": {\"type\": \"string\"}}}") != NULL);
    /* The tool call is renumbered "0" instead of keeping "call-1", and its parameters text is
       embedded as a JSON object. */
    CHECK(strstr(r->text, "{\"tool_call_id\": \"0\", \"tool_name\": \"weather\", \"parameters\": {\"city\": \"Oslo\"}}") !=
          NULL);
    /* Tool results are keyed by position in the tool message: the document as "0" and the
       multipart as "1", whose image appears through its placeholder. */
    CHECK(strstr(r->text, "\"0\": {\"forecast\": \"sunny\"},") != NULL);
    CHECK(strstr(r->text, "\"1\": [{\"content\": \"part text\"}, {\"image_content\": \"IMAGE-1\"}]") != NULL);
    CHECK(strstr(r->text, "<|START_THINKING|>I will look it up.<|END_THINKING|>") != NULL);
    CHECK(strstr(r->text, "It is <co>sunny</co: 0:[0]>.") != NULL);
  }
  tessil_render_result_free(r);

  r = tessil_render_qrn5(&o);
  EXPECT_TEXT(r, NULL);
  if (r && r->text) {
    CHECK(strstr(r->text, "Weather? [eot]") != NULL);
    CHECK(strstr(r->text, "IMAGE-1") != NULL);
  }
  tessil_render_result_free(r);

  /* The renderer's own rules come back as its display texts. */
  messages[2].tool_call_id = NULL;
  r = tessil_render_qrn4(&o);
  EXPECT_ERROR(r, "Template validation error: tool message[2] missing tool_call_id");
  tessil_render_result_free(r);
  messages[2].tool_call_id = "call-1";
  {
    /* A tool result whose document is not an object counts as missing. */
    TessilContent bad_results[1] = {{TESSIL_CONTENT_DOCUMENT, NULL, NULL, NULL, "[]", NULL, 0}};
    messages[2].content = bad_results;
    messages[2].content_len = 1;
    r = tessil_render_qrn4(&o);
    EXPECT_ERROR(r, "Template validation error: document content type must have document field");
    tessil_render_result_free(r);
    messages[2].content = kResults;
    messages[2].content_len = 2;
  }
  {
    /* Unparsable parameters surface as a JSON serialization error, not a validation error. */
    TessilMessageToolCall bad_call = {"call-1", "weather", "{not json"};
    messages[1].tool_calls = &bad_call;
    r = tessil_render_qrn4(&o);
    EXPECT_ERROR(r, "JSON serialization error: ");
    tessil_render_result_free(r);
    messages[1].tool_calls = &kCall;
  }
}

/* Codes outside their enumeration and NULLs where a string is required are
** reported, not cast or dereferenced. */
static void test_invalid_requests(void) {
  TessilContent content = {TESSIL_CONTENT_TEXT, "x", NULL, NULL, NULL, NULL, 0};
  TessilMessage message = {TESSIL_ROLE_USER, NULL, 0, NULL, 0, NULL, NULL, 0};
  TessilMessageToolCall call = {"id", NULL, "{}"};
  TessilImage image = {NULL};
  TessilTool tool = {"t", NULL, NULL};
  TessilRenderQrn3Options o3;
  TessilRenderQrn4Options o4;
  TessilRenderResult *r;

  memset(&o3, 0, sizeof o3);
  memset(&o4, 0, sizeof o4);
  o3.messages = &message;
  o3.messages_len = 1;
  o4.messages = &message;
  o4.messages_len = 1;

  /* Code 9 is reported together with every accepted code, 0 to 4. */
  message.role = 9;
  r = tessil_render_qrn3(&o3);
  EXPECT_ERROR(r, "invalid Role code 9 at messages[0].role, expected one of: 0 unknown, 1 system, 2 user, "
                  "3 chatbot, 4 tool");
  tessil_render_result_free(r);
  message.role = TESSIL_ROLE_USER;

  message.content = &content;
  message.content_len = 1;
  content.type = 6;
  r = tessil_render_qrn4(&o4);
  EXPECT_ERROR(r, "invalid ContentType code 6 at messages[0].content[0].type");
  tessil_render_result_free(r);
  content.type = TESSIL_CONTENT_TEXT;

  o3.safety_mode = 4;
  o3.has_safety_mode = true;
  r = tessil_render_qrn3(&o3);
  EXPECT_ERROR(r, "invalid SafetyMode code 4 at safety_mode");
  tessil_render_result_free(r);
  o3.has_safety_mode = false;
  /* The largest uint32_t value is echoed in decimal, not cast to some valid code. */
  o3.citation_quality = 0xFFFFFFFFu;
  o3.has_citation_quality = true;
  r = tessil_render_qrn3(&o3);
  EXPECT_ERROR(r, "invalid CitationQuality code 4294967295 at citation_quality");
  tessil_render_result_free(r);
  o3.has_citation_quality = false;

  o4.grounding = 3;
  o4.has_grounding = true;
  /* qrn5 rejects an out-of-range grounding code just as the qrn4 path would. */
  r = tessil_render_qrn5(&o4);
  EXPECT_ERROR(r, "invalid Grounding code 3 at grounding");
  tessil_render_result_free(r);
  o4.has_grounding = false;
  o4.reasoning_type = 3;
  o4.has_reasoning_type = true;
  r = tessil_render_qrn4(&o4);
  EXPECT_ERROR(r, "invalid ReasoningType code 3 at reasoning_type");
  tessil_render_result_free(r);
  o4.has_reasoning_type = false;

  message.role = TESSIL_ROLE_CHATBOT;
  message.tool_calls = &call;
  message.tool_calls_len = 1;
  r = tessil_render_qrn4(&o4);
  EXPECT_ERROR(r, "messages[0].tool_calls[0].name must not be NULL");
  tessil_render_result_free(r);
  message.tool_calls = NULL;

  content.type = TESSIL_CONTENT_IMAGE;
  content.image = &image;
  r = tessil_render_qrn4(&o4);
  EXPECT_ERROR(r, "messages[0].content[0].image.template_placeholder must not be NULL");
  tessil_render_result_free(r);
  content.image = NULL;

  o4.available_tools = &tool;
  o4.available_tools_len = 1;
  r = tessil_render_qrn4(&o4);
  EXPECT_ERROR(r, "available_tools[0].description must not be NULL");
  tessil_render_result_free(r);
}

static void test_utf8_and_nul(void) {
  TessilContent content = {TESSIL_CONTENT_TEXT, "caf\xC3 ok \xFF", NULL, NULL, NULL, NULL, 0};
  TessilMessage message = {TESSIL_ROLE_USER, &content, 1, NULL, 0, NULL, NULL, 0};
  TessilRenderQrn3Options o;
  TessilRenderQrn4Options o4;
  TessilRenderResult *r;

  /* Invalid sequences in caller text become U+FFFD. */
  memset(&o, 0, sizeof o);
  o.messages = &message;
  o.messages_len = 1;
  o.TESSIL_TEMPLATE_FIELD = "{% for m in messages %}{{ m.content }}{% endfor %}|{{ preamble }}";
  o.dev_instruction = "\xE2\x82";
  /* Invalid bytes in caller text do not fail the render; only their replacement is checked. */
  r = tessil_render_qrn3(&o);
  EXPECT_TEXT(r, NULL);
  if (r && r->text) {
    CHECK(strstr(r->text, "caf\xEF\xBF\xBD ok \xEF\xBF\xBD") != NULL);
    CHECK(strstr(r->text, "|\xEF\xBF\xBD") != NULL);
  }
  tessil_render_result_free(r);

  /* Template texts must be valid UTF-8: only reported, never repaired. */
  o.TESSIL_TEMPLATE_FIELD = "{{ preamble }}\xFF";
  r = tessil_render_qrn3(&o);
  EXPECT_ERROR(r, TESSIL_INTERNAL_ERROR_PREFIX "`template` is not valid UTF-8");
  tessil_render_result_free(r);
  memset(&o4, 0, sizeof o4);
  o4.template_jinja = "\xC0\x80";
  r = tessil_render_qrn5(&o4);
  EXPECT_ERROR(r, TESSIL_INTERNAL_ERROR_PREFIX "`template_jinja` is not valid UTF-8");
  tessil_render_result_free(r);

  /* A prompt that would hold a NUL byte has no C form. */
  o.dev_instruction = NULL;
  o.TESSIL_TEMPLATE_FIELD = "[{{ x }}]";
  /* The JSON escape puts a NUL into x, and the template copies it into the prompt. */
  o.additional_template_fields = "{\"x\": \"a\\u0000b\"}";
  r = tessil_render_qrn3(&o);
  EXPECT_ERROR(r, "result contained null bytes");
  tessil_render_result_free(r);
}

/* Each render function bounds its Jinja path by the limits given; NULL and a
** zero-initialised structure keep the defaults. */
static void test_jinja_limits(void) {
  /* Each row pairs a template with one limit set low enough for it to trip, plus the expected
     reason. The row's other limits stay 0, which keeps their defaults. */
  static const struct {
    const char *tmpl;
    TessilJinjaLimits limits;
    const char *message;
  } kRows[] = {
      {"{{ ('x' * 2000000) | length }}", {1u << 20, 0, 0, 0, 0, 0, 0}, "template exceeded its memory limit"},
      {"{% for i in range(2000) %}{{ i }}{% endfor %}", {0, 0, 1000, 0, 0, 0, 0},
       "template exceeded its evaluation step limit"},
      {"{% for i in range(200) %}{% endfor %}", {0, 0, 0, 100, 0, 0, 0}, "template exceeded its loop iteration limit"},
  };
  static const TessilJinjaLimits kZero = {0, 0, 0, 0, 0, 0, 0};
  TessilRenderQrn3Options o3 = {0};
  TessilRenderQrn4Options o4 = {0};
  o3.messages = o4.messages = &kUser;
  o3.messages_len = o4.messages_len = 1;
  o3.use_jinja = o4.use_jinja = true;
  /* Every row runs through all three functions (f) with NULL, all-zero and tight limits (g), 27
     renders in all. Only the tight limits must fail. */
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; i++) {
    o3.template_jinja = o4.template_jinja = kRows[i].tmpl;
    for (int f = 0; f < 3; f++) {
      const TessilJinjaLimits *given[] = {NULL, &kZero, &kRows[i].limits};
      for (int g = 0; g < 3; g++) {
        /* qrn4 and qrn5 share o4, since both take the qrn4 options structure. */
        TessilRenderResult *r = f == 0   ? tessil_render_qrn3_with_limits(&o3, given[g])
                                : f == 1 ? tessil_render_qrn4_with_limits(&o4, given[g])
                                         : tessil_render_qrn5_with_limits(&o4, given[g]);
        if (g < 2) {
          EXPECT_TEXT(r, NULL);
        } else {
          /* Limit breaches arrive as template parsing errors, and the specific reason is matched
             as a substring. */
          EXPECT_ERROR(r, "Template parsing error: ");
          CHECK_CONTAINS(r ? r->error : NULL, kRows[i].message);
        }
        tessil_render_result_free(r);
      }
    }
  }
  /* The Liquid path keeps its own limits. */
  const TessilJinjaLimits tiny = {1, 1, 1, 1, 1, 1, 1};
  TessilRenderQrn4Options liquid = {0};
  liquid.messages = &kUser;
  liquid.messages_len = 1;
  TessilRenderResult *r = tessil_render_qrn4_with_limits(&liquid, &tiny);
  EXPECT_TEXT(r, NULL);
  tessil_render_result_free(r);
  /* NULL options give the usual error even when limits are supplied. */
  r = tessil_render_qrn5_with_limits(NULL, &tiny);
  EXPECT_ERROR(r, "null options pointer");
  tessil_render_result_free(r);
}

int main(void) {
  /* The tests run in sequence and share the failures counter and kUser. Only
     test_malformed_json_texts installs a log callback, and it removes the callback before
     returning. */
  test_null_options_and_free();
  test_default_requests();
  test_scalar_options_qrn3();
  test_scalar_options_qrn4();
  test_template_choice();
  test_qrn5_refuses_liquid();
  test_malformed_json_texts();
  test_conversation();
  test_invalid_requests();
  test_utf8_and_nul();
  test_jinja_limits();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("render_test: all checks passed\n");
  return 0;
}
