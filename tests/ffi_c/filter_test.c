/* The output filter family of the C interface, exercised from plain C. Run
** under valgrind by the test suite, so leaks, double frees and reads of freed
** options fail too. Streams are checked on what all their results add up to,
** so the checks do not depend on how the filter batches its releases. */
#include <stdio.h>
#include <string.h>

#include "tessil/tessil.h"

#include "check.h"

/* CAP bounds every copied string, including its terminating NUL, and MAX_ITEMS bounds the
   per-stream arrays of tool calls, parameters, citations and queries. Anything past these bounds
   is dropped without any count or message. */
#define CAP 512
#define MAX_ITEMS 8

/* Concatenates only when the whole result fits: with CAP 512, a total of 511 bytes still fits
   beside the NUL. Past that, src is dropped whole rather than truncated. A NULL src, a field the
   result left empty, adds nothing, which is how absent fields merge. */
static void append(char *dst, const char *src) {
  if (src != NULL && strlen(dst) + strlen(src) < CAP) strcat(dst, src);
}

/* Holds at most four result indices, but indices_len records the source's full count, so a length
   above 4 means the copy was cut. */
typedef struct {
  size_t tool_call_index;
  size_t indices[4];
  size_t indices_len;
} SourceCopy;

/* At most two sources are copied, while sources_len keeps the citation's full source count. */
typedef struct {
  size_t start, end;
  char text[CAP];
  bool is_thinking;
  SourceCopy sources[2];
  size_t sources_len;
} CitationCopy;

/* Everything a stream released, merged over all of its results. */
typedef struct {
  char content[CAP];
  char reasoning[CAP];
  char tool_id[MAX_ITEMS][CAP];
  char tool_name[MAX_ITEMS][CAP];
  char tool_args[MAX_ITEMS][CAP];
  size_t tool_calls; /* highest index seen + 1 */
  char param_name[MAX_ITEMS][CAP];
  char param_value[MAX_ITEMS][CAP];
  /* The number of distinct parameter names seen across all tool calls; slots are keyed by name
     alone. */
  size_t params;
  CitationCopy citations[MAX_ITEMS];
  size_t citations_len;
  char queries[MAX_ITEMS][CAP];
  size_t queries_len; /* highest index seen + 1 */
  /* The number of results that carried an error string instead of a result. */
  int errors;
} Stream;

/* Looks up a slot by name; an unseen name takes the next slot, and each delta is appended to that
   slot's value, so "\"a" then "\"" builds "\"a\"". When all MAX_ITEMS slots are taken, a new name
   is ignored, and equal names from different tool calls share one slot. */
static void collect_param(Stream *s, const TessilToolParameter *p) {
  size_t i;
  for (i = 0; i < s->params; i++) {
    if (strcmp(s->param_name[i], p->name) == 0) break;
  }
  if (i == s->params) {
    if (s->params == MAX_ITEMS) return;
    append(s->param_name[s->params++], p->name);
  }
  append(s->param_value[i], p->value_delta);
}

/* Checks the shape promised by the header, then merges `r` into `s` and
** frees it. */
static void collect(Stream *s, TessilFilterResult *r) {
  const TessilAggregatedResult *a;
  size_t i, j, k;
  CHECK(r != NULL);
  if (r == NULL) return;
  /* An error result must carry no result tree, so it is counted and freed here instead of being
     merged. */
  if (r->error != NULL) {
    fprintf(stderr, "filter error: %s\n", r->error);
    CHECK(r->result == NULL);
    s->errors++;
    tessil_aggregated_result_free(r);
    return;
  }
  a = r->result;
  CHECK(a != NULL);
  /* The header's shape rule: each array pointer is NULL exactly when its length is zero. */
  CHECK((a->tool_calls == NULL) == (a->tool_calls_len == 0));
  CHECK((a->citations == NULL) == (a->citations_len == 0));
  CHECK((a->search_queries == NULL) == (a->search_queries_len == 0));
  append(s->content, a->content);
  append(s->reasoning, a->reasoning);
  for (i = 0; i < a->tool_calls_len; i++) {
    const TessilToolCall *c = &a->tool_calls[i];
    CHECK(c->id != NULL && c->name != NULL && c->arguments != NULL);
    CHECK((c->params == NULL) == (c->params_len == 0));
    /* Tool calls are merged by their index, not by their position in this result, so the deltas of
       one call spread over several results join into one id, name and argument text. Indices from
       MAX_ITEMS up are skipped. */
    if (c->index >= MAX_ITEMS) continue;
    if (c->index + 1 > s->tool_calls) s->tool_calls = c->index + 1;
    append(s->tool_id[c->index], c->id);
    append(s->tool_name[c->index], c->name);
    append(s->tool_args[c->index], c->arguments);
    for (j = 0; j < c->params_len; j++) collect_param(s, &c->params[j]);
  }
  /* Citations are not merged by index: each released citation becomes a new copy, until MAX_ITEMS
     copies exist. */
  for (i = 0; i < a->citations_len && s->citations_len < MAX_ITEMS; i++) {
    const TessilCitation *c = &a->citations[i];
    CitationCopy *copy = &s->citations[s->citations_len++];
    copy->start = c->start_index;
    copy->end = c->end_index;
    append(copy->text, c->text);
    copy->is_thinking = c->is_thinking;
    CHECK((c->sources == NULL) == (c->sources_len == 0));
    /* Only the first two sources and the first four indices of each are copied; the lengths are
       stored uncut so that the checks can see the true counts. */
    for (j = 0; j < c->sources_len && j < 2; j++) {
      const TessilSource *src = &c->sources[j];
      CHECK((src->tool_result_indices == NULL) == (src->tool_result_indices_len == 0));
      copy->sources[j].tool_call_index = src->tool_call_index;
      for (k = 0; k < src->tool_result_indices_len && k < 4; k++) {
        copy->sources[j].indices[k] = src->tool_result_indices[k];
      }
      copy->sources[j].indices_len = src->tool_result_indices_len;
    }
    copy->sources_len = c->sources_len;
  }
  /* Queries merge by index the same way as tool calls; because queries_len is the highest index
     plus one, a skipped index leaves an empty string. */
  for (i = 0; i < a->search_queries_len; i++) {
    const TessilSearchQuery *q = &a->search_queries[i];
    if (q->index >= MAX_ITEMS) continue;
    if (q->index + 1 > s->queries_len) s->queries_len = q->index + 1;
    append(s->queries[q->index], q->text);
  }
  /* Every pointer into r becomes invalid once it is freed, which is why all text and numbers are
     copied into s first. */
  tessil_aggregated_result_free(r);
}

/* Writes every token, flushes, and frees the filter. */
static void run(Stream *s, TessilFilter *f, const char *const *tokens, size_t count) {
  size_t i;
  /* Zeroing makes every string empty and every count zero, so one Stream can be reused across
     several runs, as test_presets does. */
  memset(s, 0, sizeof *s);
  CHECK(f != NULL);
  for (i = 0; i < count; i++) collect(s, tessil_filter_write_decoded(f, tokens[i]));
  /* The flush hands over text the filter held back, for example a possible start of a stop
     sequence; without it, the merged stream would miss its tail. */
  collect(s, tessil_filter_flush_partials(f));
  /* run takes ownership of f, so the caller must not use or free the filter afterwards. */
  tessil_filter_free(f);
}

/* A filter from fresh options changed by `configure`, the options freed at
** once: the filter must not depend on them. */
static TessilFilter *filter_with(void (*configure)(TessilFilterOptions *)) {
  TessilFilterOptions *o = tessil_filter_options_new();
  TessilFilter *f;
  configure(o);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  return f;
}

/* True only for a non-NULL result with no error and every field NULL or zero; a NULL result, or
   one carrying an error, does not count as empty. */
static int is_empty(const TessilFilterResult *r) {
  const TessilAggregatedResult *a = r ? r->result : NULL;
  return a != NULL && r->error == NULL && a->content == NULL && a->reasoning == NULL &&
         a->tool_calls == NULL && a->tool_calls_len == 0 && a->citations == NULL && a->citations_len == 0 &&
         a->search_queries == NULL && a->search_queries_len == 0;
}

static void qrn4(TessilFilterOptions *o) { tessil_filter_options_qrn4(o); }

static void qrn4_params(TessilFilterOptions *o) {
  tessil_filter_options_qrn4(o);
  tessil_filter_options_stream_processed_params(o);
}

static void test_null_arguments(void) {
  const char *stops[1] = {"x"};
  TessilFilter *f = tessil_filter_new(NULL);
  TessilFilterResult *r;

  /* A NULL handle or a NULL text yields NULL instead of a result. */
  CHECK(tessil_filter_write_decoded(NULL, "x") == NULL);
  CHECK(tessil_filter_write_decoded(f, NULL) == NULL);
  CHECK(tessil_filter_flush_partials(NULL) == NULL);
  /* The NULL text changed nothing: the filter is still open and empty. */
  r = tessil_filter_write_decoded(f, "still open");
  CHECK(r != NULL && r->result != NULL);
  if (r && r->result) CHECK_STR(r->result->content, "still open");
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);

  /* Every options setter must accept a NULL options pointer; the check is that none of these calls
     faults or leaks. */
  tessil_filter_options_qrn3(NULL);
  tessil_filter_options_qrn4(NULL);
  tessil_filter_options_qrn5(NULL);
  tessil_filter_options_handle_rag(NULL);
  tessil_filter_options_handle_multi_hop(NULL);
  tessil_filter_options_handle_search_query(NULL);
  tessil_filter_options_stream_non_grounded_answer(NULL);
  tessil_filter_options_stream_tool_actions(NULL);
  tessil_filter_options_stream_processed_params(NULL);
  tessil_filter_options_start_in_answer(NULL);
  tessil_filter_options_with_left_trimmed(NULL);
  tessil_filter_options_with_right_trimmed(NULL);
  tessil_filter_options_with_chunk_size(NULL, 3);
  tessil_filter_options_vorl_decode_xml_text(NULL, true);
  tessil_filter_options_vorl_nested_xml(NULL, true);
  tessil_filter_options_remove_token(NULL, "x");
  tessil_filter_options_with_inclusive_stops(NULL, stops, 1);
  tessil_filter_options_with_exclusive_stops(NULL, stops, 1);
  tessil_filter_options_free(NULL);
  tessil_filter_free(NULL);
  tessil_aggregated_result_free(NULL);
}

static void test_default_filter_passes_text_through(void) {
  /* No special tokens by default; invalid bytes arrive as U+FFFD. */
  static const char *const tokens[] = {"a <|START_TEXT|> ", "<co>b</co: 0:[1]>", " \xFF!"};
  Stream s;
  TessilFilterResult *r;
  TessilFilter *f = tessil_filter_new(NULL);
  r = tessil_filter_write_decoded(f, "");
  CHECK(is_empty(r)); /* nothing released: every field NULL / 0 */
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);

  /* The default filter knows no special tokens, so "<|START_TEXT|>" and the citation markup pass
     through as text, and the byte 0xFF becomes U+FFFD, the three bytes EF BF BD in the expected
     string. */
  run(&s, tessil_filter_new(NULL), tokens, 3);
  CHECK_STR(s.content, "a <|START_TEXT|> <co>b</co: 0:[1]> \xEF\xBF\xBD!");
  CHECK(s.citations_len == 0);
  CHECK(s.errors == 0);
}

static void test_qrn4_tool_call(void) {
  static const char *const tokens[] = {
      "<|START_THINKING|>", "I will ", "search.", "<|END_THINKING|>", "<|START_", "ACTION|>",
      "[{\"tool_call_id\": \"0\", \"tool_", "name\": \"search\", \"param", "eters\": {\"q\": \"a\"}}",
      "]", "<|END_ACTION|>"};
  Stream s;
  /* The count of 11 comes from sizeof tokens / sizeof *tokens. Token boundaries fall inside
     "<|START_ACTION|>" and inside JSON keys, so the filter must join the pieces itself. */
  run(&s, filter_with(qrn4), tokens, sizeof tokens / sizeof *tokens);
  CHECK_STR(s.reasoning, "I will search.");
  CHECK(s.content[0] == '\0');
  CHECK(s.tool_calls == 1);
  CHECK_STR(s.tool_id[0], "0");
  CHECK_STR(s.tool_name[0], "search");
  CHECK_STR(s.tool_args[0], "{\"q\": \"a\"}");
  CHECK(s.params == 0); /* parameters only with stream_processed_params */
  CHECK(s.errors == 0);
}

static void test_qrn4_tool_call_parameters(void) {
  static const char *const tokens[] = {
      "<|START_ACTION|>",
      "[{\"tool_call_id\": \"0\", \"tool_name\": \"search\", \"parameters\": {\"q\": \"a\", \"n\": 5}},",
      " {\"tool_call_id\": \"1\", \"tool_name\": \"calc\", \"parameters\": {}}]", "<|END_ACTION|>"};
  Stream s;
  /* With parameter streaming on, each value arrives as raw JSON text, so the string "a" keeps its
     quotes and the number 5 stays 5. */
  run(&s, filter_with(qrn4_params), tokens, sizeof tokens / sizeof *tokens);
  CHECK(s.tool_calls == 2);
  CHECK_STR(s.tool_name[0], "search");
  CHECK_STR(s.tool_id[1], "1");
  CHECK_STR(s.tool_name[1], "calc");
  CHECK(s.params == 2);
  CHECK_STR(s.param_name[0], "q");
  CHECK_STR(s.param_value[0], "\"a\"");
  CHECK_STR(s.param_name[1], "n");
  CHECK_STR(s.param_value[1], "5");
  CHECK(s.errors == 0);
}

static void test_qrn4_cited_answer(void) {
  static const char *const tokens[] = {
      "<|START_THINKING|>", "Let me <co>", "think</co: 1:[0]>.", "<|END_THINKING|>", "<|START_RESPONSE|>",
      "Hello ", "<co>", "world", "</co: 0:[1,2]>", "!", "<|END_RESPONSE|>", "dropped"};
  Stream s;
  /* The token "dropped", which follows "<|END_RESPONSE|>", must not appear in the content. */
  run(&s, filter_with(qrn4), tokens, sizeof tokens / sizeof *tokens);
  CHECK_STR(s.reasoning, "Let me think.");
  CHECK_STR(s.content, "Hello world!");
  CHECK(s.citations_len == 2);
  if (s.citations_len == 2) {
    const CitationCopy *thinking = &s.citations[0];
    const CitationCopy *answer = &s.citations[1];
    CHECK_STR(thinking->text, "think");
    CHECK(thinking->is_thinking == true);
    /* Offsets count into the text of their own kind and the end is exclusive: "Let me " is 7
       characters, so "think" spans 7 to 12 of the reasoning, and "Hello " puts "world" at 6 to 11
       of the content. */
    CHECK(thinking->start == 7 && thinking->end == 12);
    CHECK(thinking->sources_len == 1 && thinking->sources[0].tool_call_index == 1);
    CHECK(thinking->sources[0].indices_len == 1 && thinking->sources[0].indices[0] == 0);

    CHECK_STR(answer->text, "world");
    CHECK(answer->is_thinking == false);
    CHECK(answer->start == 6 && answer->end == 11);
    CHECK(answer->sources_len == 1 && answer->sources[0].tool_call_index == 0);
    CHECK(answer->sources[0].indices_len == 2);
    CHECK(answer->sources[0].indices[0] == 1 && answer->sources[0].indices[1] == 2);
  }
  CHECK(s.errors == 0);
}

static void search_query(TessilFilterOptions *o) { tessil_filter_options_handle_search_query(o); }
static void rag(TessilFilterOptions *o) { tessil_filter_options_handle_rag(o); }
static void rag_streaming(TessilFilterOptions *o) {
  tessil_filter_options_handle_rag(o);
  tessil_filter_options_stream_non_grounded_answer(o);
}
static void qrn3(TessilFilterOptions *o) { tessil_filter_options_qrn3(o); }
static void qrn5(TessilFilterOptions *o) { tessil_filter_options_qrn5(o); }
static void multi_hop(TessilFilterOptions *o) {
  tessil_filter_options_handle_multi_hop(o);
  tessil_filter_options_stream_tool_actions(o);
}

static void test_presets(void) {
  static const char *const queries[] = {"Search:", " q1", "|||", "q2", "\n", "q3"};
  static const char *const rag_tokens[] = {"Answer: free text ", "Grounded answer:", "yes"};
  static const char *const qrn3_tokens[] = {"hi", "<|END_RESPONSE|>", "ignored"};
  static const char *const qrn5_tokens[] = {"<|START_THINKING|>", "r", "<|END_THINKING|>", "<|START_TEXT|>",
                                            "hi", "<|END_TEXT|>"};
  static const char *const hop_tokens[] = {"Plan: look", "\nGrounded answer:", "found"};
  Stream s;

  /* After "Search:", queries are split on "|||" and on a newline, which gives three queries; " q1"
     comes out as "q1". */
  run(&s, filter_with(search_query), queries, 6);
  CHECK(s.queries_len == 3);
  CHECK_STR(s.queries[0], "q1");
  CHECK_STR(s.queries[1], "q2");
  CHECK_STR(s.queries[2], "q3");
  CHECK(s.content[0] == '\0');

  run(&s, filter_with(rag), rag_tokens, 3);
  CHECK_STR(s.content, "yes"); /* the non-grounded answer is dropped */
  run(&s, filter_with(rag_streaming), rag_tokens, 3);
  /* With the non-grounded answer streamed, text from before "Grounded answer:" reaches the content
     too; the check only requires that it is present somewhere in it. */
  CHECK(strstr(s.content, "free text") != NULL);

  run(&s, filter_with(qrn3), qrn3_tokens, 3);
  CHECK_STR(s.content, "hi");
  run(&s, filter_with(qrn5), qrn5_tokens, 6);
  CHECK_STR(s.reasoning, "r");
  CHECK_STR(s.content, "hi");
  run(&s, filter_with(multi_hop), hop_tokens, 3);
  CHECK_STR(s.reasoning, "look");
  CHECK_STR(s.content, "found");
}

static void test_option_builders(void) {
  static const char *const removed[] = {"a<|END_TEXT|>b"};
  static const char *const padded[] = {"  x  "};
  TessilFilterOptions *o = tessil_filter_options_new();
  TessilFilter *f;
  TessilFilterResult *r;
  Stream s;

  /* With a chunk size of 3, the single-character writes "a" and "b" release nothing, and "c"
     releases all three together as "abc". */
  tessil_filter_options_with_chunk_size(o, 3);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  r = tessil_filter_write_decoded(f, "a");
  CHECK(is_empty(r));
  tessil_aggregated_result_free(r);
  r = tessil_filter_write_decoded(f, "b");
  CHECK(is_empty(r));
  tessil_aggregated_result_free(r);
  r = tessil_filter_write_decoded(f, "c");
  CHECK(r && r->result);
  if (r && r->result) CHECK_STR(r->result->content, "abc");
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);

  o = tessil_filter_options_new();
  tessil_filter_options_qrn4(o);
  tessil_filter_options_start_in_answer(o);
  tessil_filter_options_remove_token(o, "<|END_TEXT|>");
  /* A NULL token is accepted and has no effect. */
  tessil_filter_options_remove_token(o, NULL);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  run(&s, f, removed, 1);
  CHECK_STR(s.content, "a<|END_TEXT|>b");

  o = tessil_filter_options_new();
  tessil_filter_options_with_left_trimmed(o);
  tessil_filter_options_with_right_trimmed(o);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  /* With both trims set, the spaces on each side of "  x  " are removed. */
  run(&s, f, padded, 1);
  CHECK_STR(s.content, "x");

  /* Flags that only matter for vorl-tagged tool calls are accepted in any
  ** order; a qrn5 filter still reads its answer. */
  o = tessil_filter_options_new();
  tessil_filter_options_qrn5(o);
  tessil_filter_options_vorl_nested_xml(o, false);
  tessil_filter_options_vorl_decode_xml_text(o, true);
  tessil_filter_options_start_in_answer(o);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  run(&s, f, padded, 1);
  CHECK_STR(s.content, "  x");
}

static void test_stops(void) {
  static const char *const first[] = {"<A>"};
  static const char *const second[] = {"STOP"};
  static const char *const text[] = {"answer STOP more <A> x"};
  static const char *const held[] = {"<|STOP|>"};
  TessilFilterOptions *o;
  TessilFilter *f;
  TessilFilterResult *r;
  Stream s;

  /* A second call replaces the list: only "STOP" stops. */
  o = tessil_filter_options_new();
  /* Right trimming removes the space before the stop, so "answer " comes out as "answer". */
  tessil_filter_options_with_right_trimmed(o);
  tessil_filter_options_with_exclusive_stops(o, first, 1);
  tessil_filter_options_with_exclusive_stops(o, second, 1);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  r = tessil_filter_write_decoded(f, text[0]);
  CHECK(r && r->result);
  if (r && r->result) CHECK_STR(r->result->content, "answer");
  tessil_aggregated_result_free(r);
  /* After an exclusive stop, later writes and the flush release nothing at all. */
  r = tessil_filter_write_decoded(f, "after the stop");
  CHECK(is_empty(r));
  tessil_aggregated_result_free(r);
  r = tessil_filter_flush_partials(f);
  CHECK(is_empty(r));
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);

  o = tessil_filter_options_new();
  tessil_filter_options_with_inclusive_stops(o, second, 1);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  run(&s, f, text, 1);
  /* An inclusive stop keeps the stop text itself in the content; the space before it stays,
     because no trimming is set here. */
  CHECK_STR(s.content, "answer STOP");

  /* Count 0 clears the list; a NULL array changes nothing. */
  o = tessil_filter_options_new();
  tessil_filter_options_with_inclusive_stops(o, second, 1);
  tessil_filter_options_with_inclusive_stops(o, second, 0);
  tessil_filter_options_with_exclusive_stops(o, NULL, 1);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  run(&s, f, text, 1);
  /* After the list is cleared, neither "STOP" nor "<A>" stops the stream, so the whole text
     passes. */
  CHECK_STR(s.content, "answer STOP more <A> x");

  /* A possible start of a stop is held back until the flush. */
  o = tessil_filter_options_new();
  tessil_filter_options_with_exclusive_stops(o, held, 1);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  /* "<|" could begin "<|STOP|>", and the whole write, including the preceding "ab", is held back
     rather than only that prefix. */
  r = tessil_filter_write_decoded(f, "ab<|");
  CHECK(is_empty(r));
  tessil_aggregated_result_free(r);
  r = tessil_filter_flush_partials(f);
  CHECK(r && r->result);
  if (r && r->result) CHECK_STR(r->result->content, "ab<|");
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);
}

int main(void) {
  /* The result structures the tests read hold bool fields such as is_thinking; this check requires
     bool to be one byte wide on the platform running the tests. */
  CHECK(sizeof(bool) == 1);
  test_null_arguments();
  test_default_filter_passes_text_through();
  test_qrn4_tool_call();
  test_qrn4_tool_call_parameters();
  test_qrn4_cited_answer();
  test_presets();
  test_option_builders();
  test_stops();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("filter C interface: all checks passed\n");
  return 0;
}
