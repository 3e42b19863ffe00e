/* A complete round trip through the tessil C interface, built against an
** installed tessil:
**
**   1. render a Quorin 4 prompt for a short conversation with one tool,
**   2. stream a (canned) model reply token by token through the matching
**      output filter and print the answer, its citations and tool calls,
**   3. parse the output of a vision model.
**
** Exits with status 0 when every step worked. */
#include <stdio.h>
#include <string.h>

#include <tessil/tessil.h>

static int render_prompt(void) {
  const TessilContent question = {TESSIL_CONTENT_TEXT, "What is the weather in Oslo?", NULL, NULL, NULL, NULL, 0};
  const TessilMessage user = {TESSIL_ROLE_USER, &question, 1, NULL, 0, NULL, NULL, 0};
  const TessilTool weather = {"weather", "Returns the forecast for a city.",
                              "{\"type\": \"object\", \"properties\": {\"city\": {\"type\": \"string\"}}}"};
  TessilRenderQrn4Options options;
  TessilRenderResult *result;
  int ok;

  memset(&options, 0, sizeof options); /* every option at its default */
  options.messages = &user;
  options.messages_len = 1;
  options.available_tools = &weather;
  options.available_tools_len = 1;

  result = tessil_render_qrn4(&options);
  ok = result->error == NULL && strstr(result->text, "What is the weather in Oslo?") != NULL;
  if (result->error) {
    fprintf(stderr, "render failed: %s\n", result->error);
  } else {
    printf("prompt: %zu bytes\n", strlen(result->text));
  }
  tessil_render_result_free(result);
  return ok;
}

static int filter_reply(void) {
  static const char *const tokens[] = {
      "<|START_THINKING|>", "Let me check.", "<|END_THINKING|>", "<|START_ACTION|>",
      "[{\"tool_call_id\": \"0\", \"tool_name\": \"weather\", ", "\"parameters\": {\"city\": \"Oslo\"}}]",
      "<|END_ACTION|>"};
  TessilFilterOptions *options = tessil_filter_options_new();
  TessilFilter *filter;
  size_t i, j, calls = 0;
  int ok = 1;

  tessil_filter_options_qrn4(options);
  filter = tessil_filter_new(options);
  tessil_filter_options_free(options); /* the filter keeps its own copy */

  for (i = 0; i <= sizeof tokens / sizeof tokens[0]; i++) {
    TessilFilterResult *step = i < sizeof tokens / sizeof tokens[0] ? tessil_filter_write_decoded(filter, tokens[i])
                                                                    : tessil_filter_flush_partials(filter);
    if (step->error) {
      fprintf(stderr, "filter failed: %s\n", step->error);
      ok = 0;
    } else {
      const TessilAggregatedResult *r = step->result;
      if (r->reasoning) printf("reasoning: %s\n", r->reasoning);
      if (r->content) printf("answer: %s\n", r->content);
      for (j = 0; j < r->tool_calls_len; j++) {
        const TessilToolCall *call = &r->tool_calls[j];
        if (call->name[0] != '\0') calls++;
        printf("tool call %zu: name \"%s\" arguments \"%s\"\n", call->index, call->name, call->arguments);
      }
    }
    tessil_aggregated_result_free(step);
  }
  tessil_filter_free(filter);
  return ok && calls == 1;
}

static int parse_vision(void) {
  TessilVisionResult *result = tessil_parse_vision_generation(
      "Quarterly report\n[visual_element]\ntype: table\nbbox: 10, 20, 300, 400\n[/visual_element]\n");
  int ok = result->error == NULL && result->generation->segments_len == 2;
  if (ok) {
    const TessilVisionElement *table = result->generation->segments[1].element;
    printf("vision: %zu segments, element \"%s\" at %d,%d\n", result->generation->segments_len, table->type,
           table->bbox[0], table->bbox[1]);
  } else {
    fprintf(stderr, "vision parse failed: %s\n", result->error ? result->error : "unexpected segments");
  }
  tessil_vision_generation_free(result);
  return ok;
}

int main(void) {
  int ok = render_prompt();
  ok = filter_reply() && ok;
  ok = parse_vision() && ok;
  puts(ok ? "tessil example: ok" : "tessil example: FAILED");
  return ok ? 0 : 1;
}
