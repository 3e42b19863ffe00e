/* The memory layout of every public structure of tessil.h, as a program
** built against the header sees it. Callers build arrays of these
** structures (messages, citations and their sources passed to the renderer)
** and walk arrays of them in results, so a field added, moved or resized
** changes the stride and the offsets that programs compiled earlier, or
** bindings written by hand in other languages, rely on. The figures are
** those of x86_64 with LP64 (pointers and size_t 8 bytes, bool 1 byte). */
#include <stddef.h>
#include <stdio.h>

#include "tessil/tessil.h"

#include "check.h"

/* Reports a size mismatch and increments the failures counter instead of stopping, so one run
   lists every structure that drifted; main reads the counter at the end. */
static void check_size(const char *type, size_t actual, size_t expected) {
  if (actual != expected) {
    fprintf(stderr, "sizeof(%s) is %zu, expected %zu\n", type, actual, expected);
    failures++;
  }
}

/* Works like check_size for one field's offset, and names both type and field so the report points
   at the exact member. */
static void check_offset(const char *type, const char *field, size_t actual, size_t expected) {
  if (actual != expected) {
    fprintf(stderr, "offsetof(%s, %s) is %zu, expected %zu\n", type, field, actual, expected);
    failures++;
  }
}

/* #T stringizes the type as written. For example, SIZE(TessilImage, 8) reports
   "sizeof(TessilImage)" on a mismatch. */
#define SIZE(T, n) check_size(#T, sizeof(T), n)
#define AT(T, f, n) check_offset(#T, #f, offsetof(T, f), n)

/* Output filter: the result tree. */
static void test_filter_results(void) {
  /* Two 8-byte fields with no padding: 0 and 8, for 16 bytes in all. */
  SIZE(TessilFilterResult, 16);
  AT(TessilFilterResult, result, 0);
  AT(TessilFilterResult, error, 8);

  /* Eight 8-byte fields packed back to back, 8 x 8 = 64, with each array pointer followed by its
     _len count. */
  SIZE(TessilAggregatedResult, 64);
  AT(TessilAggregatedResult, content, 0);
  AT(TessilAggregatedResult, reasoning, 8);
  AT(TessilAggregatedResult, tool_calls, 16);
  AT(TessilAggregatedResult, tool_calls_len, 24);
  AT(TessilAggregatedResult, citations, 32);
  AT(TessilAggregatedResult, citations_len, 40);
  AT(TessilAggregatedResult, search_queries, 48);
  AT(TessilAggregatedResult, search_queries_len, 56);

  /* index takes the first 8 bytes, since id begins at 8, and the remaining five fields follow at
     8-byte steps. */
  SIZE(TessilToolCall, 48);
  AT(TessilToolCall, index, 0);
  AT(TessilToolCall, id, 8);
  AT(TessilToolCall, name, 16);
  AT(TessilToolCall, arguments, 24);
  AT(TessilToolCall, params, 32);
  AT(TessilToolCall, params_len, 40);

  SIZE(TessilToolParameter, 16);
  AT(TessilToolParameter, name, 0);
  AT(TessilToolParameter, value_delta, 8);

  SIZE(TessilCitation, 48);
  AT(TessilCitation, start_index, 0);
  AT(TessilCitation, end_index, 8);
  AT(TessilCitation, text, 16);
  AT(TessilCitation, sources, 24);
  AT(TessilCitation, sources_len, 32);
  /* is_thinking occupies one byte at 40, and the size of 48 pads it out so each element of an
     array starts 8-aligned. */
  AT(TessilCitation, is_thinking, 40);

  SIZE(TessilSource, 24);
  AT(TessilSource, tool_call_index, 0);
  AT(TessilSource, tool_result_indices, 8);
  AT(TessilSource, tool_result_indices_len, 16);

  SIZE(TessilSearchQuery, 16);
  AT(TessilSearchQuery, index, 0);
  AT(TessilSearchQuery, text, 8);
}

/* Prompt rendering: the option structures and the result. */
static void test_render(void) {
  /* 4-byte codes and 1-byte flags share 8-byte slots. safety_mode fills 88 to 91 and its flag sits
     at 92, with padding up to citation_quality at 96. has_reasoning_type (108) and skip_preamble
     (109) share one slot that is padded to 112. */
  SIZE(TessilRenderQrn3Options, 152);
  AT(TessilRenderQrn3Options, messages, 0);
  AT(TessilRenderQrn3Options, messages_len, 8);
  AT(TessilRenderQrn3Options, template_id, 16);
  AT(TessilRenderQrn3Options, template, 24);
  AT(TessilRenderQrn3Options, template_jinja, 32);
  AT(TessilRenderQrn3Options, use_jinja, 40);
  AT(TessilRenderQrn3Options, dev_instruction, 48);
  AT(TessilRenderQrn3Options, documents, 56);
  AT(TessilRenderQrn3Options, documents_len, 64);
  AT(TessilRenderQrn3Options, available_tools, 72);
  AT(TessilRenderQrn3Options, available_tools_len, 80);
  AT(TessilRenderQrn3Options, safety_mode, 88);
  AT(TessilRenderQrn3Options, has_safety_mode, 92);
  AT(TessilRenderQrn3Options, citation_quality, 96);
  AT(TessilRenderQrn3Options, has_citation_quality, 100);
  AT(TessilRenderQrn3Options, reasoning_type, 104);
  AT(TessilRenderQrn3Options, has_reasoning_type, 108);
  AT(TessilRenderQrn3Options, skip_preamble, 109);
  AT(TessilRenderQrn3Options, response_prefix, 112);
  AT(TessilRenderQrn3Options, json_schema, 120);
  AT(TessilRenderQrn3Options, json_mode, 128);
  AT(TessilRenderQrn3Options, additional_template_fields, 136);
  AT(TessilRenderQrn3Options, escaped_special_tokens, 144);

  /* Also 152 bytes, though the layout differs from the qrn3 options. platform_instruction adds 8
     bytes at 56 and shifts the arrays, while one code-and-flag slot fewer brings response_prefix
     back to 112. */
  SIZE(TessilRenderQrn4Options, 152);
  AT(TessilRenderQrn4Options, messages, 0);
  AT(TessilRenderQrn4Options, messages_len, 8);
  AT(TessilRenderQrn4Options, template_id, 16);
  AT(TessilRenderQrn4Options, template, 24);
  AT(TessilRenderQrn4Options, template_jinja, 32);
  AT(TessilRenderQrn4Options, use_jinja, 40);
  AT(TessilRenderQrn4Options, dev_instruction, 48);
  AT(TessilRenderQrn4Options, platform_instruction, 56);
  AT(TessilRenderQrn4Options, documents, 64);
  AT(TessilRenderQrn4Options, documents_len, 72);
  AT(TessilRenderQrn4Options, available_tools, 80);
  AT(TessilRenderQrn4Options, available_tools_len, 88);
  AT(TessilRenderQrn4Options, grounding, 96);
  AT(TessilRenderQrn4Options, has_grounding, 100);
  AT(TessilRenderQrn4Options, reasoning_type, 104);
  AT(TessilRenderQrn4Options, has_reasoning_type, 108);
  AT(TessilRenderQrn4Options, response_prefix, 112);
  AT(TessilRenderQrn4Options, json_schema, 120);
  AT(TessilRenderQrn4Options, json_mode, 128);
  AT(TessilRenderQrn4Options, additional_template_fields, 136);
  AT(TessilRenderQrn4Options, escaped_special_tokens, 144);

  /* role is a code, yet content starts at 8, so the role is padded to a full 8-byte slot. */
  SIZE(TessilMessage, 64);
  AT(TessilMessage, role, 0);
  AT(TessilMessage, content, 8);
  AT(TessilMessage, content_len, 16);
  AT(TessilMessage, tool_calls, 24);
  AT(TessilMessage, tool_calls_len, 32);
  AT(TessilMessage, tool_call_id, 40);
  AT(TessilMessage, citations, 48);
  AT(TessilMessage, citations_len, 56);

  /* type is padded to 8 bytes, like role in TessilMessage. The five alternatives and multipart_len
     follow at 8-byte steps. */
  SIZE(TessilContent, 56);
  AT(TessilContent, type, 0);
  AT(TessilContent, text, 8);
  AT(TessilContent, thinking, 16);
  AT(TessilContent, image, 24);
  AT(TessilContent, document, 32);
  AT(TessilContent, multipart, 40);
  AT(TessilContent, multipart_len, 48);

  /* A single 8-byte member with no padding. */
  SIZE(TessilImage, 8);
  AT(TessilImage, template_placeholder, 0);

  SIZE(TessilMessageToolCall, 24);
  AT(TessilMessageToolCall, id, 0);
  AT(TessilMessageToolCall, name, 8);
  AT(TessilMessageToolCall, parameters, 16);

  SIZE(TessilTool, 24);
  AT(TessilTool, name, 0);
  AT(TessilTool, description, 8);
  AT(TessilTool, parameters, 16);

  SIZE(TessilRenderResult, 16);
  AT(TessilRenderResult, text, 0);
  AT(TessilRenderResult, error, 8);

  /* Seven 8-byte limits, 7 x 8 = 56, in the positional order that initialisers such as {1u << 20,
     0, ...} rely on. */
  SIZE(TessilJinjaLimits, 56);
  AT(TessilJinjaLimits, max_memory_bytes, 0);
  AT(TessilJinjaLimits, max_output_bytes, 8);
  AT(TessilJinjaLimits, max_steps, 16);
  AT(TessilJinjaLimits, max_loop_iterations, 24);
  AT(TessilJinjaLimits, max_depth, 32);
  AT(TessilJinjaLimits, max_range_items, 40);
  AT(TessilJinjaLimits, max_work_bytes, 48);
}

/* Vision parsing. */
static void test_vision(void) {
  /* The enumeration type alone is 4 bytes. As the kind field of TessilVisionSegment it is padded
     to 8 before text. */
  SIZE(TessilVisionSegmentKind, 4);

  SIZE(TessilVisionResult, 16);
  AT(TessilVisionResult, generation, 0);
  AT(TessilVisionResult, error, 8);

  SIZE(TessilVisionGeneration, 16);
  AT(TessilVisionGeneration, segments, 0);
  AT(TessilVisionGeneration, segments_len, 8);

  SIZE(TessilVisionSegment, 24);
  AT(TessilVisionSegment, kind, 0);
  AT(TessilVisionSegment, text, 8);
  AT(TessilVisionSegment, element, 16);

  /* type is padded to 8 bytes. truncated, a one-byte flag at 40, is padded so the size comes to
     48. */
  SIZE(TessilVisionElement, 48);
  AT(TessilVisionElement, type, 0);
  AT(TessilVisionElement, bbox, 8);
  AT(TessilVisionElement, description, 16);
  AT(TessilVisionElement, title, 24);
  AT(TessilVisionElement, html, 32);
  AT(TessilVisionElement, truncated, 40);
}

/* Chat completions and chat templates. */
static void test_chat(void) {
  /* Two 8-byte counters. */
  SIZE(TessilChatUsage, 16);
  AT(TessilChatUsage, prompt_tokens, 0);
  AT(TessilChatUsage, completion_tokens, 8);

  SIZE(TessilChatRequestResult, 32);
  AT(TessilChatRequestResult, prompt, 0);
  AT(TessilChatRequestResult, generation, 8);
  AT(TessilChatRequestResult, stream, 16);
  AT(TessilChatRequestResult, error, 24);

  SIZE(TessilChatJsonResult, 16);
  AT(TessilChatJsonResult, json, 0);
  AT(TessilChatJsonResult, error, 8);

  /* line follows two 8-byte fields at 16, and the size of 24 shows it takes a full 8-byte slot. */
  SIZE(TessilChatTemplateResult, 24);
  AT(TessilChatTemplateResult, text, 0);
  AT(TessilChatTemplateResult, error, 8);
  AT(TessilChatTemplateResult, line, 16);
}

int main(void) {
  /* The figures hold for LP64 targets only; elsewhere there is nothing to
  ** compare them with. */
  if (sizeof(void *) != 8 || sizeof(size_t) != 8 || sizeof(bool) != 1) {
    printf("C structure layout: not an LP64 target, not checked\n");
    return 0;
  }
  /* Each group only records mismatches, and the verdict is read from the counter afterwards. */
  test_filter_results();
  test_render();
  test_vision();
  test_chat();
  /* A nonzero exit status is what marks the run as failed. */
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("C structure layout: all checks passed\n");
  return 0;
}
