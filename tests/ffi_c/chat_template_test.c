/* The chat-template family of the C interface, from plain C (under valgrind
** in the test suite: leaks and double frees fail too). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tessil/tessil.h"

static int failures = 0;

static const char *show(const char *s) { return s ? s : "(null)"; }

/* Checks `r` (then frees it): `text` when not NULL, else an error starting
** with `error` at `line`. */
static void expect(TessilChatTemplateResult *r, const char *text, const char *error, int line, int at) {
  int ok = r != NULL;
  if (ok && text) ok = r->text && !r->error && strcmp(r->text, text) == 0;
  if (ok && !text) ok = !r->text && r->error && strncmp(r->error, error, strlen(error)) == 0 && r->line == line;
  if (!ok) {
    fprintf(stderr, "%s:%d: expected \"%s\" / error \"%s\" line %d\n  got \"%s\" / \"%s\" line %d\n", __FILE__, at,
            show(text), show(error), line, r ? show(r->text) : "(no result)", r ? show(r->error) : "",
            r ? (int)r->line : -1);
    failures++;
  }
  tessil_chat_template_result_free(r);
}

int main(void) {
  const char *tmpl =
      "{{ bos_token }}{% for m in messages %}<|{{ m.role }}|>{{ m.content }}\n{% endfor %}"
      "{{ add_generation_prompt }}{{ tools | tojson(indent=1) }}";
  TessilChatTemplateResult *err = NULL;
  TessilChatTemplate *t = tessil_chat_template_new(tmpl, &err);
  if (t == NULL || err != NULL) {
    fprintf(stderr, "parse failed: %s\n", err ? show(err->error) : "");
    return 1;
  }
  /* Rendered twice from one handle; None, booleans and tojson as Python. */
  for (int i = 0; i < 2; i++)
    expect(tessil_chat_template_render(
               t, "{\"bos_token\":\"<s>\",\"messages\":[{\"role\":\"user\",\"content\":\"h\\u00e9\"}],"
                  "\"add_generation_prompt\":true,\"tools\":[null]}"),
           "<s><|user|>h\xc3\xa9\nTrue[\n null\n]", NULL, 0, __LINE__);
  expect(tessil_chat_template_render(t, "[1]"), NULL, "Invalid context: the context must be a JSON object", 0,
         __LINE__);
  expect(tessil_chat_template_render(t, "{\"messages\":"), NULL, "Invalid context: ", 0, __LINE__);
  expect(tessil_chat_template_render(t, NULL), NULL, "context_json must not be NULL", 0, __LINE__);
  expect(tessil_chat_template_render(NULL, "{}"), NULL, "null template handle", 0, __LINE__);
  expect(tessil_chat_template_render(t, "{\"tools\":[],\"messages\":[{\"content\":\"\\u0000\"}]}"), NULL,
         "result contained null bytes", 0, __LINE__);
  tessil_chat_template_free(t);
  tessil_chat_template_free(NULL);

  /* A parse error carries its line; NULL for `error` is allowed. */
  t = tessil_chat_template_new("a\n{% if x %}\nb", &err);
  if (t != NULL) failures++;
  expect(err, NULL, "unexpected end of template", 3, __LINE__);
  if (tessil_chat_template_new("{% for %}", NULL) != NULL) failures++;

  /* One call; raise_exception gives exactly its message; the pinned clock. */
  expect(tessil_render_chat_template("{{ raise_exception('no system role') }}", "{}"), NULL, "no system role", 0,
         __LINE__);
  expect(tessil_render_chat_template("{% generation %}x{% endgeneration %}{{ none }}", "{}"), "xNone", NULL, 0,
         __LINE__);
  expect(tessil_render_chat_template(NULL, "{}"), NULL, "template_text must not be NULL", 0, __LINE__);
  /* The one call keeps the parse of a text met before: the same text renders
     each call's own context, and a broken one fails every time. */
  expect(tessil_render_chat_template("<{{ x }}>", "{\"x\": 1}"), "<1>", NULL, 0, __LINE__);
  expect(tessil_render_chat_template("<{{ x }}>", "{\"x\": true}"), "<True>", NULL, 0, __LINE__);
  expect(tessil_render_chat_template("a\n{% if x %}", "{}"), NULL, "unexpected end of template", 2, __LINE__);
  expect(tessil_render_chat_template("a\n{% if x %}", "{}"), NULL, "unexpected end of template", 2, __LINE__);
  t = tessil_chat_template_new_pinned("{{ strftime_now('%Y') }}", 1767312000, NULL);
  expect(tessil_chat_template_render(t, "{}"), "2026", NULL, 0, __LINE__);
  tessil_chat_template_free(t);
  tessil_chat_template_result_free(NULL);

  /* Limits per render, on a kept handle and in one call: NULL and a zeroed
  ** structure keep the defaults; a lowered limit fails naming it. */
  static const struct {
    const char *tmpl;
    TessilJinjaLimits limits;
    const char *error;
  } kLimitRows[] = {
      {"{{ ('x' * 2000000) | length }}", {1u << 20, 0, 0, 0, 0, 0, 0}, "template exceeded its memory limit (line 1)"},
      {"\n{% for i in range(2000) %}{{ i }}{% endfor %}", {0, 0, 1000, 0, 0, 0, 0},
       "template exceeded its evaluation step limit (line 2)"},
      {"{{ 'x' * 50 }}{{ 'y' * 60 }}", {0, 100, 0, 0, 0, 0, 0}, "template output too large (line 1)"},
      {"{{ range(11) | length }}", {0, 0, 0, 0, 0, 10, 0}, "range too big (more than 10 items) (line 1)"},
  };
  static const TessilJinjaLimits kZero = {0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < sizeof kLimitRows / sizeof kLimitRows[0]; i++) {
    TessilChatTemplateResult *r = tessil_render_chat_template_with_limits(kLimitRows[i].tmpl, "{}", NULL);
    if (r == NULL || r->text == NULL) failures++, fprintf(stderr, "row %zu: default limits failed\n", i);
    tessil_chat_template_result_free(r);
    r = tessil_render_chat_template_with_limits(kLimitRows[i].tmpl, "{}", &kZero);
    if (r == NULL || r->text == NULL) failures++, fprintf(stderr, "row %zu: zeroed limits failed\n", i);
    tessil_chat_template_result_free(r);
    const int line = strstr(kLimitRows[i].error, "(line 2)") ? 2 : strstr(kLimitRows[i].error, "(line 1)") ? 1 : 0;
    expect(tessil_render_chat_template_with_limits(kLimitRows[i].tmpl, "{}", &kLimitRows[i].limits), NULL,
           kLimitRows[i].error, line, __LINE__);
    t = tessil_chat_template_new(kLimitRows[i].tmpl, NULL);
    expect(tessil_chat_template_render_with_limits(t, "{}", &kLimitRows[i].limits), NULL, kLimitRows[i].error, line,
           __LINE__);
    tessil_chat_template_free(t);
  }
  expect(tessil_chat_template_render_with_limits(NULL, "{}", &kZero), NULL, "null template handle", 0, __LINE__);

  if (failures) fprintf(stderr, "%d failure(s)\n", failures);
  return failures ? 1 : 0;
}
