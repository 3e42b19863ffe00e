/* The chat-completions family of the C interface, from plain C, under
** valgrind in the test suite: request JSON in, prompt and stream out, one
** chunk of JSON text per write, errors as text. */
#include <stdio.h>
#include <string.h>

#include "tessil/tessil.h"

#include "check.h"

/* The request holds a model, a temperature, one stop string and a system and a user message. */
static const char *REQUEST =
    "{\"model\": \"quorin\", \"temperature\": 0.5, \"stop\": [\"STOP\"],"
    " \"messages\": [{\"role\": \"system\", \"content\": \"Be brief.\"},"
    " {\"role\": \"user\", \"content\": \"Hi\"}]}";

static void test_stream(void) {
  TessilChatRequestResult *r = tessil_chat_request_read(REQUEST, "qrn4");
  CHECK(r != NULL && r->error == NULL);
  if (r == NULL || r->error != NULL) return;
  CHECK_CONTAINS(r->prompt, "Be brief.");
  /* The generation JSON carries only the model and temperature; the stop string and the messages
     are left out of it. */
  CHECK(strcmp(r->generation, "{\"model\":\"quorin\",\"temperature\":0.5}") == 0);
  /* The stream is taken before the result is freed and outlives it. It is released separately by
     tessil_chat_stream_free. */
  TessilChatStream *s = r->stream;
  tessil_chat_request_result_free(r);

  /* The thinking markers turn "ok" into reasoning content. From the stop string on, text is
     dropped, so the collected content is "Hello" with no trailing space and no "more". */
  const char *tokens[] = {"<|START_THINKING|>", "ok", "<|END_THINKING|>", "<|START_RESPONSE|>Hel", "lo ", "STOP more"};
  char content[256] = "";
  int chunks = 0;
  for (size_t i = 0; i < sizeof tokens / sizeof tokens[0]; ++i) {
    TessilChatJsonResult *c = tessil_chat_stream_write(s, tokens[i]);
    CHECK(c != NULL && c->error == NULL);
    /* A write may release nothing yet, and then json is NULL. */
    if (c != NULL && c->json != NULL) {
      if (++chunks == 1) CHECK_CONTAINS(c->json, "\"delta\":{\"role\":\"assistant\",\"reasoning_content\":\"ok\"}");
      CHECK_CONTAINS(c->json, "\"object\":\"chat.completion.chunk\"");
      CHECK_CONTAINS(c->json, "\"model\":\"quorin\"");
      const char *at = strstr(c->json, "\"content\":\"");
      /* at + 11 skips the 11 characters of "content":" and strcspn copies up to the next quote.
         This works only while the test content has no escaped quotes. */
      if (at != NULL) strncat(content, at + 11, strcspn(at + 11, "\""));
    }
    tessil_chat_json_result_free(c);
  }
  CHECK(strcmp(content, "Hello") == 0);
  TessilChatUsage usage = {12, 3};
  /* Passing true yields finish_reason "length". Usage of 12 and 3 is reported with a total of 15. */
  TessilChatJsonResult *last = tessil_chat_stream_finish(s, true, &usage);
  CHECK_CONTAINS(last->json, "\"finish_reason\":\"length\"}]");
  CHECK_CONTAINS(last->json, "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3,\"total_tokens\":15}}");
  tessil_chat_json_result_free(last);
  /* After the end a write releases nothing. */
  TessilChatJsonResult *after = tessil_chat_stream_write(s, "x");
  CHECK(after->json == NULL && after->error == NULL);
  tessil_chat_json_result_free(after);
  tessil_chat_stream_free(s);
}

static void test_errors_and_whole_output(void) {
  TessilChatRequestResult *bad = tessil_chat_request_read("{\"messages\": [], \"logprobs\": true}", "qrn5");
  CHECK(bad->prompt == NULL && bad->stream == NULL);
  CHECK(strcmp(bad->error, "Invalid request: `logprobs`: token log-probabilities come from the model runtime, "
                           "not the prompt layer") == 0);
  tessil_chat_request_result_free(bad);
  bad = tessil_chat_request_read("{}", "qrn7");
  CHECK_CONTAINS(bad->error, "Invalid format: 'qrn7'");
  tessil_chat_request_result_free(bad);
  bad = tessil_chat_request_read("{\"messages\": [", "qrn3");
  CHECK_CONTAINS(bad->error, "Invalid request: ");
  tessil_chat_request_result_free(bad);
  /* NULL handles and NULL request text return NULL, and every free function accepts NULL. */
  CHECK(tessil_chat_request_read(NULL, "qrn3") == NULL);
  CHECK(tessil_chat_stream_write(NULL, "x") == NULL);
  CHECK(tessil_chat_stream_finish(NULL, false, NULL) == NULL);
  tessil_chat_stream_free(NULL);
  tessil_chat_json_result_free(NULL);
  tessil_chat_request_result_free(NULL);

  /* The whole output is converted in one call. The tool call's parameters become the arguments
     string, quotes escaped. */
  TessilChatJsonResult *done = tessil_chat_completion_from_output(
      REQUEST, "qrn3",
      "<|START_ACTION|>[{\"tool_call_id\": \"0\", \"tool_name\": \"f\", \"parameters\": {\"a\": 1}}]<|END_ACTION|>",
      false, NULL);
  CHECK(done->error == NULL);
  CHECK_CONTAINS(done->json, "\"object\":\"chat.completion\"");
  CHECK_CONTAINS(done->json, "\"type\":\"function\",\"function\":{\"name\":\"f\",\"arguments\":\"{\\\"a\\\": 1}\"}");
  CHECK_CONTAINS(done->json, "\"finish_reason\":\"tool_calls\"");
  tessil_chat_json_result_free(done);
}

int main(void) {
  test_stream();
  test_errors_and_whole_output();
  /* The failures counter comes from check.h. The process exits 1 if any check failed, so the suite
     sees the failure. */
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  return 0;
}
