/* What a server needs beyond the streaming basics, exercised from plain C
** under valgrind: raw token bytes cut anywhere, citations resolved to the
** caller's document ids, the reasoning state, the version and the log
** callback. */
#include <stdio.h>
#include <string.h>

#include "tessil/tessil.h"

#include "check.h"

#define CAP 256
#define FFFD "\xEF\xBF\xBD"

static void append(char *dst, const char *src) {
  if (src != NULL && strlen(dst) + strlen(src) < CAP) strcat(dst, src);
}

/* Appends the content of `r` to `out`, counts results holding U+FFFD, and
** frees `r`. */
static void take_content(TessilFilterResult *r, char *out, int *replacements) {
  CHECK(r != NULL && r->error == NULL && r->result != NULL);
  if (r != NULL && r->result != NULL && r->result->content != NULL) {
    if (strstr(r->result->content, FFFD) != NULL) ++*replacements;
    append(out, r->result->content);
  }
  tessil_aggregated_result_free(r);
}

/* ---------------------------------------------------------------------------
** Raw token bytes
** ------------------------------------------------------------------------ */

/* A character of each length, alone and between ASCII, cut into two writes
** at every byte and into one write per byte: the text arrives whole and no
** write hands over a replacement character. */
static void test_write_bytes_joins_split_characters(void) {
  static const char *const texts[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                      "a\xC3\xA9z", "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c"};
  size_t t, cut, i;
  for (t = 0; t < sizeof texts / sizeof *texts; t++) {
    const char *text = texts[t];
    const size_t len = strlen(text);
    for (cut = 0; cut <= len; cut++) {
      char out[CAP] = "";
      int replacements = 0;
      TessilFilter *f = tessil_filter_new(NULL);
      take_content(tessil_filter_write_bytes(f, text, cut), out, &replacements);
      take_content(tessil_filter_write_bytes(f, text + cut, len - cut), out, &replacements);
      take_content(tessil_filter_flush_partials(f), out, &replacements);
      tessil_filter_free(f);
      if (strcmp(out, text) != 0 || replacements != 0) {
        fprintf(stderr, "text %zu cut at %zu: got \"%s\"\n", t, cut, out);
        failures++;
      }
    }
    {
      char out[CAP] = "";
      int replacements = 0;
      TessilFilter *f = tessil_filter_new(NULL);
      for (i = 0; i < len; i++) take_content(tessil_filter_write_bytes(f, text + i, 1), out, &replacements);
      take_content(tessil_filter_flush_partials(f), out, &replacements);
      tessil_filter_free(f);
      if (strcmp(out, text) != 0 || replacements != 0) {
        fprintf(stderr, "text %zu byte by byte: got \"%s\"\n", t, out);
        failures++;
      }
    }
  }
}

typedef struct {
  const char *name;
  const char *writes[3]; /* up to three writes, NULL-terminated list */
  size_t lens[3];
  const char *written; /* the content the writes released */
  const char *flushed; /* the content the flush released */
} BytesCase;

/* Bytes that can never form a character become U+FFFD at once, in the
** write that brought them (one per maximal invalid subpart); an unfinished
** character left at the end comes out of the flush as one U+FFFD. */
static void test_write_bytes_invalid_and_unfinished(void) {
  static const BytesCase cases[] = {
      {"stray continuation", {"\x80", NULL}, {1}, FFFD, ""},
      {"byte never in UTF-8", {"a\xFF", "b", NULL}, {2, 1}, "a" FFFD "b", ""},
      {"lead then ASCII", {"\xC3", "(", NULL}, {1, 1}, FFFD "(", ""},
      {"overlong after a cut", {"\xE0", "\x80", NULL}, {1, 1}, FFFD FFFD, ""},
      {"surrogate after a cut", {"\xED", "\xA0\x80", NULL}, {1, 2}, FFFD FFFD FFFD, ""},
      {"surrogate start not held", {"\xED\xA0", NULL}, {2}, FFFD FFFD, ""},
      {"overlong start not held", {"\xF0\x8F", NULL}, {2}, FFFD FFFD, ""},
      {"above U+10FFFF", {"\xF4\x90", "\x80\x80", NULL}, {2, 2}, FFFD FFFD FFFD FFFD, ""},
      {"NUL byte", {"x\0y", NULL}, {3}, "x" FFFD "y", ""},
      {"tail of 1 at flush", {"ok\xC3", NULL}, {3}, "ok", FFFD},
      {"tail of 3 at flush", {"a", "\xF0\x9F\x98", NULL}, {1, 3}, "a", FFFD},
      {"tail cut by invalid", {"\xF0\x9F", "\xFF", NULL}, {2, 1}, FFFD FFFD, ""},
      {"empty writes", {"", NULL, NULL}, {0}, "", ""},
  };
  size_t c, w;
  for (c = 0; c < sizeof cases / sizeof *cases; c++) {
    const BytesCase *k = &cases[c];
    char written[CAP] = "", flushed[CAP] = "";
    int replacements = 0;
    TessilFilter *f = tessil_filter_new(NULL);
    for (w = 0; w < 3 && k->writes[w] != NULL; w++) {
      take_content(tessil_filter_write_bytes(f, k->writes[w], k->lens[w]), written, &replacements);
    }
    take_content(tessil_filter_flush_partials(f), flushed, &replacements);
    tessil_filter_free(f);
    if (strcmp(written, k->written) != 0 || strcmp(flushed, k->flushed) != 0) {
      fprintf(stderr, "%s: got \"%s\" + \"%s\", expected \"%s\" + \"%s\"\n", k->name, written, flushed,
              k->written, k->flushed);
      failures++;
    }
  }
}

static void test_write_bytes_edges(void) {
  const char *stops[1] = {"<|STOP|>"};
  TessilFilterOptions *o;
  TessilFilter *f = tessil_filter_new(NULL);
  TessilFilterResult *r;

  CHECK(tessil_filter_write_bytes(NULL, "x", 1) == NULL);
  CHECK(tessil_filter_write_bytes(f, NULL, 1) == NULL);
  /* A write that only starts a character releases nothing... */
  r = tessil_filter_write_bytes(f, "\xE2\x82", 2);
  CHECK(r != NULL && r->result != NULL && r->result->content == NULL);
  tessil_aggregated_result_free(r);
  r = tessil_filter_write_bytes(f, NULL, 0);
  CHECK(r != NULL && r->result != NULL && r->result->content == NULL);
  tessil_aggregated_result_free(r);
  /* ...and the held bytes join a decoded write that follows. */
  r = tessil_filter_write_decoded(f, "\xAC!");
  CHECK(r != NULL && r->result != NULL);
  if (r != NULL && r->result != NULL) CHECK_STR(r->result->content, "\xE2\x82\xAC!");
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);

  /* The flush hands over text the filter held back and the unfinished
  ** character together, in that order. */
  o = tessil_filter_options_new();
  tessil_filter_options_with_exclusive_stops(o, stops, 1);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  r = tessil_filter_write_bytes(f, "ab<|\xF0", 5);
  CHECK(r != NULL && r->result != NULL && r->result->content == NULL);
  tessil_aggregated_result_free(r);
  r = tessil_filter_flush_partials(f);
  CHECK(r != NULL && r->result != NULL);
  if (r != NULL && r->result != NULL) CHECK_STR(r->result->content, "ab<|" FFFD);
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);

  /* The same when the filter releases the replacement only at the flush
  ** (it could start a stop sequence). */
  o = tessil_filter_options_new();
  stops[0] = FFFD "!";
  tessil_filter_options_with_exclusive_stops(o, stops, 1);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  r = tessil_filter_write_bytes(f, "ab\xC3", 3);
  CHECK(r != NULL && r->result != NULL);
  if (r != NULL && r->result != NULL) CHECK_STR(r->result->content, "ab");
  tessil_aggregated_result_free(r);
  r = tessil_filter_flush_partials(f);
  CHECK(r != NULL && r->result != NULL);
  if (r != NULL && r->result != NULL) CHECK_STR(r->result->content, FFFD);
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);

  /* Reasoning text keeps its kind through the flush. */
  o = tessil_filter_options_new();
  tessil_filter_options_qrn4(o);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  r = tessil_filter_write_bytes(f, "hm\xC3", 3);
  tessil_aggregated_result_free(r);
  r = tessil_filter_flush_partials(f);
  CHECK(r != NULL && r->result != NULL);
  if (r != NULL && r->result != NULL) {
    CHECK(r->result->content == NULL);
    CHECK(r->result->reasoning != NULL && strstr(r->result->reasoning, FFFD) != NULL);
  }
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);
}

/* ---------------------------------------------------------------------------
** Document ids from the request
** ------------------------------------------------------------------------ */

#define MAX_IDS 4

/* The document ids of the first source of the first citation a qrn4 answer
** "<co>w</co: CITE>" yields; -1 in *count when there is no such source. */
static void cited_ids(const TessilFilterOptions *options, const char *cite, char ids[MAX_IDS][CAP],
                      long *count) {
  char token[CAP] = "<co>w</co: ";
  TessilFilter *f = tessil_filter_new(options);
  TessilFilterResult *results[2];
  size_t i, j;
  append(token, cite);
  append(token, ">");
  results[0] = tessil_filter_write_decoded(f, token);
  results[1] = tessil_filter_flush_partials(f);
  *count = -1;
  for (i = 0; i < 2; i++) {
    const TessilAggregatedResult *a = results[i] ? results[i]->result : NULL;
    if (*count >= 0 || a == NULL || a->citations_len == 0 || a->citations[0].sources_len == 0) continue;
    {
      size_t len = 99;
      const char *const *found = tessil_filter_result_document_ids(results[i], 0, 0, &len);
      CHECK((found == NULL) == (len == 0));
      /* Present ids line up with the source's result indices. */
      CHECK(len == 0 || len == a->citations[0].sources[0].tool_result_indices_len);
      *count = (long)len;
      for (j = 0; j < len && j < MAX_IDS; j++) {
        ids[j][0] = '\0';
        append(ids[j], found[j]);
      }
    }
  }
  for (i = 0; i < 2; i++) tessil_aggregated_result_free(results[i]);
  tessil_filter_free(f);
}

typedef struct {
  const char *name;
  const char *messages;  /* JSON text or NULL */
  const char *documents; /* JSON text or NULL */
  const char *cite;      /* the sources of the citation */
  long count;            /* number of document ids expected */
  const char *ids[MAX_IDS];
} HistoryCase;

#define CALLS_AB                                                                         \
  "[{\"role\": \"chatbot\", \"tool_calls\": [{\"id\": \"a\", \"name\": \"s\", \"parameters\": \"{}\"}," \
  " {\"id\": \"b\", \"name\": \"s\", \"parameters\": \"{}\"}]},"                           \
  " {\"role\": \"tool\", \"tool_call_id\": \"b\", \"content\": ["                          \
  "{\"type\": \"document\", \"document\": {\"id\": \"x\"}},"                               \
  " {\"type\": \"document\", \"document\": {\"id\": \"y\"}}]}]"

static void test_message_history(void) {
  static const HistoryCase cases[] = {
      {"documents only", NULL, "[{\"id\": \"doc-a\"}, {\"id\": \"doc-b\"}]", "0:[1,2]", 2, {"doc-b", ""}},
      {"beyond the table", NULL, "[{\"id\": \"doc-a\"}]", "1:[0]", 0, {NULL}},
      {"id not a string", NULL, "[{\"id\": 5}, {\"text\": \"t\"}]", "0:[0,1]", 2, {"", ""}},
      {"tool results", CALLS_AB, NULL, "1:[1,0]", 2, {"y", "x"}},
      {"call without results", CALLS_AB, "[]", "0:[0]", 1, {""}},
      {"documents come first", CALLS_AB, "[{\"id\": \"d\"}]", "2:[1]", 1, {"y"}},
      {"text item takes an index",
       "[{\"role\": \"tool\", \"tool_call_id\": \"t\", \"content\": [{\"type\": \"text\", \"text\": \"n\"},"
       " {\"type\": \"document\", \"document\": {\"id\": \"z\"}}]}]",
       NULL, "0:[0,1]", 2, {"", "z"}},
      {"empty history", NULL, NULL, "0:[0]", 0, {NULL}},
  };
  size_t c, j;
  for (c = 0; c < sizeof cases / sizeof *cases; c++) {
    const HistoryCase *k = &cases[c];
    char ids[MAX_IDS][CAP];
    long count;
    char *error;
    TessilFilterOptions *o = tessil_filter_options_new();
    tessil_filter_options_qrn4(o);
    tessil_filter_options_start_in_answer(o);
    error = tessil_filter_options_with_message_history(o, k->messages, k->documents);
    if (error != NULL) {
      fprintf(stderr, "%s: %s\n", k->name, error);
      failures++;
      tessil_error_free(error);
    }
    cited_ids(o, k->cite, ids, &count);
    tessil_filter_options_free(o);
    if (count != k->count) {
      fprintf(stderr, "%s: %ld document ids, expected %ld\n", k->name, count, k->count);
      failures++;
      continue;
    }
    for (j = 0; j < (size_t)count && j < MAX_IDS; j++) {
      if (strcmp(ids[j], k->ids[j]) != 0) {
        fprintf(stderr, "%s: id %zu is \"%s\", expected \"%s\"\n", k->name, j, ids[j], k->ids[j]);
        failures++;
      }
    }
  }
}

/* Ids are found by citation and source, only for sources that have them;
** indices out of range, a NULL result and a result without a tree give none. */
static void test_document_ids_lookup(void) {
  TessilFilterOptions *o = tessil_filter_options_new();
  TessilFilter *f;
  TessilFilterResult *r;
  const char *const *ids;
  size_t len;
  char *error;
  tessil_filter_options_qrn4(o);
  tessil_filter_options_start_in_answer(o);
  error = tessil_filter_options_with_message_history(o, CALLS_AB, "[{\"id\": \"d0\"}, {\"id\": \"d1\"}]");
  CHECK(error == NULL);
  tessil_error_free(error);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  /* Citation 0 cites document d1; citation 1 cites an unknown call 7, then
  ** results y and x of call b (tool call 2 after the documents' call 0). */
  r = tessil_filter_write_decoded(f, "<co>a</co: 0:[1]> and <co>b</co: 7:[0],2:[1,0]>.");
  CHECK(r != NULL && r->result != NULL && r->result->citations_len == 2);
  if (r != NULL && r->result != NULL && r->result->citations_len == 2) {
    CHECK(r->result->citations[1].sources_len == 2);
    ids = tessil_filter_result_document_ids(r, 0, 0, &len);
    CHECK(ids != NULL && len == 1);
    if (ids != NULL && len == 1) CHECK_STR(ids[0], "d1");
    len = 99;
    CHECK(tessil_filter_result_document_ids(r, 1, 0, &len) == NULL && len == 0);
    ids = tessil_filter_result_document_ids(r, 1, 1, &len);
    CHECK(ids != NULL && len == 2);
    if (ids != NULL && len == 2) {
      CHECK_STR(ids[0], "y");
      CHECK_STR(ids[1], "x");
    }
    CHECK(tessil_filter_result_document_ids(r, 1, 1, NULL) == ids);
    len = 99;
    CHECK(tessil_filter_result_document_ids(r, 1, 2, &len) == NULL && len == 0);
    len = 99;
    CHECK(tessil_filter_result_document_ids(r, 2, 0, &len) == NULL && len == 0);
  }
  tessil_aggregated_result_free(r);

  /* The flush's result has no citation: nothing to find. */
  r = tessil_filter_flush_partials(f);
  len = 99;
  CHECK(tessil_filter_result_document_ids(r, 0, 0, &len) == NULL && len == 0);
  tessil_aggregated_result_free(r);
  tessil_filter_free(f);

  len = 99;
  CHECK(tessil_filter_result_document_ids(NULL, 0, 0, &len) == NULL && len == 0);
}

/* Unreadable arguments are named in the error and leave the options as they
** were (here: the lookup set before). */
static void test_message_history_errors(void) {
  static const struct {
    const char *messages, *documents, *prefix;
  } cases[] = {
      {"[{\"role\": \"tool\",", NULL, "Invalid messages: "},
      {"{}", NULL, "Invalid messages: "},
      {"[{\"role\": \"narrator\"}]", NULL, "Invalid messages: "},
      {"[{\"role\": \"user\", \"colour\": 1}]", NULL, "Invalid messages: "},
      {NULL, "[{\"id\": \"a\", \"id\": \"b\"}]", "Invalid documents: "},
      {"[]", "[1]", "Invalid documents: "},
  };
  size_t c;
  for (c = 0; c < sizeof cases / sizeof *cases; c++) {
    char ids[MAX_IDS][CAP];
    long count;
    char *error;
    TessilFilterOptions *o = tessil_filter_options_new();
    tessil_filter_options_qrn4(o);
    tessil_filter_options_start_in_answer(o);
    error = tessil_filter_options_with_message_history(o, NULL, "[{\"id\": \"kept\"}]");
    CHECK(error == NULL);
    error = tessil_filter_options_with_message_history(o, cases[c].messages, cases[c].documents);
    CHECK(error != NULL && strncmp(error, cases[c].prefix, strlen(cases[c].prefix)) == 0);
    if (error != NULL && strlen(error) <= strlen(cases[c].prefix)) {
      fprintf(stderr, "case %zu: the error gives no reason: \"%s\"\n", c, error);
      failures++;
    }
    tessil_error_free(error);
    cited_ids(o, "0:[0]", ids, &count);
    CHECK(count == 1);
    if (count == 1) CHECK_STR(ids[0], "kept");
    tessil_filter_options_free(o);
  }
  CHECK(tessil_filter_options_with_message_history(NULL, "not json", NULL) == NULL);
  tessil_error_free(NULL);
}

/* ---------------------------------------------------------------------------
** Reasoning state, version, log callback
** ------------------------------------------------------------------------ */

static void test_is_reasoning(void) {
  TessilFilterOptions *o = tessil_filter_options_new();
  TessilFilter *f;
  tessil_filter_options_qrn4(o);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  CHECK(tessil_filter_is_reasoning(NULL) == false);
  CHECK(tessil_filter_is_reasoning(f) == true); /* qrn4 starts in reasoning */
  tessil_aggregated_result_free(tessil_filter_write_decoded(f, "plan<|END_THINK"));
  CHECK(tessil_filter_is_reasoning(f) == true);
  tessil_aggregated_result_free(tessil_filter_write_decoded(f, "ING|>"));
  CHECK(tessil_filter_is_reasoning(f) == false);
  tessil_aggregated_result_free(tessil_filter_write_decoded(f, "<|START_THINKING|>"));
  CHECK(tessil_filter_is_reasoning(f) == true);
  tessil_filter_free(f);

  f = tessil_filter_new(NULL);
  CHECK(tessil_filter_is_reasoning(f) == false);
  tessil_filter_free(f);
}

static void test_version(void) {
  const char *v = tessil_version();
  unsigned major, minor, patch;
  char end;
  CHECK(v != NULL);
  if (v == NULL) return;
  CHECK(sscanf(v, "%u.%u.%u%c", &major, &minor, &patch, &end) == 3);
  CHECK_STR(v, TESSIL_VERSION_STRING);
  CHECK(tessil_version() == v);
}

typedef struct {
  int calls;
  uint32_t level;
  char target[CAP];
  char message[CAP];
} LogSeen;

static void remember(void *user_data, uint32_t level, const char *target, const char *message) {
  LogSeen *seen = (LogSeen *)user_data;
  seen->calls++;
  seen->level = level;
  seen->target[0] = seen->message[0] = '\0';
  append(seen->target, target);
  append(seen->message, message);
}

/* A malformed citation writes one warning, which reaches the callback with
** its user data; once removed, nothing is called. */
static void write_bad_citation(void) {
  TessilFilterOptions *o = tessil_filter_options_new();
  TessilFilter *f;
  tessil_filter_options_qrn4(o);
  tessil_filter_options_start_in_answer(o);
  f = tessil_filter_new(o);
  tessil_filter_options_free(o);
  tessil_aggregated_result_free(tessil_filter_write_decoded(f, "<co>w</co: x:[1]>"));
  tessil_aggregated_result_free(tessil_filter_flush_partials(f));
  tessil_filter_free(f);
}

static void test_log_callback(void) {
  LogSeen seen, replaced;
  memset(&seen, 0, sizeof seen);
  memset(&replaced, 0, sizeof replaced);

  write_bad_citation(); /* no callback: nothing to see, nothing breaks */
  tessil_set_log_callback(remember, &seen);
  write_bad_citation();
  CHECK(seen.calls == 1);
  CHECK(seen.level == TESSIL_LOG_WARN);
  CHECK_STR(seen.target, "orvane_tessil::parsing::citations_filter");
  CHECK_STR(seen.message, "Invalid citation tool index");

  tessil_set_log_callback(remember, &replaced);
  write_bad_citation();
  CHECK(seen.calls == 1 && replaced.calls == 1);

  tessil_set_log_callback(NULL, &seen);
  write_bad_citation();
  CHECK(seen.calls == 1 && replaced.calls == 1);
}

int main(void) {
  test_write_bytes_joins_split_characters();
  test_write_bytes_invalid_and_unfinished();
  test_write_bytes_edges();
  test_message_history();
  test_message_history_errors();
  test_document_ids_lookup();
  test_is_reasoning();
  test_version();
  test_log_callback();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("filter server C interface: all checks passed\n");
  return 0;
}
