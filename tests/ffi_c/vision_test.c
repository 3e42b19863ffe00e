/* The vision family of the C interface, exercised from plain C. Run under
** valgrind by the test suite, so leaks and double frees fail too. */
#include <stdio.h>
#include <string.h>

#include "tessil/tessil.h"

/* Counts failed checks. CHECK records a failure and goes on instead of aborting, so main can
   report the total and exit with 1. */
static int failures = 0;

#define CHECK(cond)                                                    \
  do {                                                                 \
    if (!(cond)) {                                                     \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                      \
    }                                                                  \
  } while (0)

/* A NULL string never compares equal, so a check against a missing field fails instead of passing
   NULL to strcmp. */
static int str_eq(const char *a, const char *b) { return a != NULL && strcmp(a, b) == 0; }

typedef TessilVisionResult *(*ParseFn)(const char *);

/* The strict and the truncation-tolerant parser share one signature, so inputs that must fail in
   both modes can loop over this pair. */
static const ParseFn both[2] = {tessil_parse_vision_generation, tessil_parse_truncated_vision_generation};

/* Each parser must return a result that holds an error and no generation. The result is freed even
   when a check fails, so valgrind does not also report a leak. */
static void expect_error_from_both(const char *text, const char *expected) {
  int i;
  for (i = 0; i < 2; i++) {
    TessilVisionResult *r = both[i](text);
    CHECK(r != NULL);
    CHECK(r->generation == NULL);
    CHECK(str_eq(r->error, expected));
    /* Prints the error actually returned, with "(null)" standing in when there is none, because
       fprintf is never given NULL for %s. */
    if (!str_eq(r->error, expected)) fprintf(stderr, "  got: %s\n", r->error ? r->error : "(null)");
    tessil_vision_generation_free(r);
  }
}

static void test_input_errors(void) {
  /* Bad input is rejected the same way by both parsers. The cases cover a NULL pointer, a stray
     byte, an overlong encoding, a surrogate, a sequence cut off at the end, and a bbox with three
     numbers inside a closed block. */
  expect_error_from_both(NULL, "null text pointer");
  expect_error_from_both("abc\xFF", "text is not valid UTF-8");
  expect_error_from_both("\xC0\x80", "text is not valid UTF-8");     /* overlong NUL */
  expect_error_from_both("\xED\xA0\x80", "text is not valid UTF-8"); /* surrogate */
  expect_error_from_both("caf\xC3", "text is not valid UTF-8");      /* cut short */
  expect_error_from_both("[visual_element]\nbbox: 1,2,3\n[/visual_element]\n", "invalid bbox value: 1,2,3");
}

static void test_empty_text(void) {
  /* Empty text is not an error: it yields a generation whose segment array is NULL with length
     zero. */
  TessilVisionResult *r = tessil_parse_vision_generation("");
  CHECK(r->error == NULL);
  CHECK(r->generation != NULL);
  if (r->generation) {
    CHECK(r->generation->segments == NULL);
    CHECK(r->generation->segments_len == 0);
  }
  tessil_vision_generation_free(r);
}

/* A block with no closing tag, where every field line is complete. */
static const char *const kUnclosed = "[visual_element]\ntype: table\nbbox: 0,0,10,10";

static void test_unclosed_block(void) {
  TessilVisionResult *strict = tessil_parse_vision_generation(kUnclosed);
  TessilVisionResult *lenient = tessil_parse_truncated_vision_generation(kUnclosed);
  /* The strict parser rejects the block and reports the byte offset of its opening tag. The
     lenient parser keeps one element, marked truncated, with only the fields it saw. */
  CHECK(strict->generation == NULL);
  CHECK(str_eq(strict->error, "unclosed [visual_element] starting at byte offset 0"));

  CHECK(lenient->error == NULL);
  CHECK(lenient->generation != NULL && lenient->generation->segments_len == 1);
  if (lenient->generation && lenient->generation->segments_len == 1) {
    const TessilVisionSegment *s = &lenient->generation->segments[0];
    CHECK(s->kind == TESSIL_VISION_SEGMENT_ELEMENT);
    CHECK(s->text == NULL);
    CHECK(s->element != NULL);
    if (s->element) {
      CHECK(str_eq(s->element->type, "table"));
      CHECK(s->element->bbox != NULL);
      if (s->element->bbox) {
        CHECK(s->element->bbox[0] == 0 && s->element->bbox[1] == 0);
        CHECK(s->element->bbox[2] == 10 && s->element->bbox[3] == 10);
      }
      CHECK(s->element->description == NULL);
      CHECK(s->element->title == NULL);
      CHECK(s->element->html == NULL);
      CHECK(s->element->truncated == true);
    }
  }
  tessil_vision_generation_free(strict);
  tessil_vision_generation_free(lenient);

  /* The offset counts bytes: "Intro\n" is 6 bytes, so the tag starts at 6. */
  strict = tessil_parse_vision_generation("Intro\n[visual_element]\ntype: x");
  CHECK(str_eq(strict->error, "unclosed [visual_element] starting at byte offset 6"));
  tessil_vision_generation_free(strict);
}

static void test_walk_tree(void) {
  /* The intro's trailing blank lines are not part of its text segment, but the outro keeps its
     leading spaces. Bbox parts are trimmed around their commas and may be negative or as large as
     INT32_MAX. */
  const char *text =
      "Caf\xC3\xA9 intro\n\n"
      "[visual_element]\n"
      "title: T\n"
      "bbox: -1, 2,3 ,2147483647\n"
      "html:\n"
      "[/visual_element]\n"
      "[visual_element]\n"
      "description: first\n"
      "  second\n"
      "[/visual_element]\n"
      "  Outro";
  TessilVisionResult *r = tessil_parse_vision_generation(text);
  const TessilVisionSegment *s;
  CHECK(r->error == NULL);
  CHECK(r->generation != NULL && r->generation->segments_len == 4);
  /* Returns early because the checks below index s[1] to s[3] and would read past a shorter array. */
  if (r->generation == NULL || r->generation->segments_len != 4) {
    tessil_vision_generation_free(r);
    return;
  }
  s = r->generation->segments;

  CHECK(s[0].kind == TESSIL_VISION_SEGMENT_TEXT);
  CHECK(str_eq(s[0].text, "Caf\xC3\xA9 intro"));
  CHECK(s[0].element == NULL);

  CHECK(s[1].kind == TESSIL_VISION_SEGMENT_ELEMENT);
  CHECK(s[1].text == NULL);
  CHECK(str_eq(s[1].element->type, "")); /* no type line: empty, not NULL */
  CHECK(s[1].element->bbox != NULL);
  CHECK(s[1].element->bbox[0] == -1 && s[1].element->bbox[1] == 2);
  CHECK(s[1].element->bbox[2] == 3 && s[1].element->bbox[3] == INT32_MAX);
  CHECK(str_eq(s[1].element->title, "T"));
  CHECK(str_eq(s[1].element->html, "")); /* present but empty */
  CHECK(s[1].element->description == NULL);
  CHECK(s[1].element->truncated == false);

  CHECK(s[2].kind == TESSIL_VISION_SEGMENT_ELEMENT);
  CHECK(s[2].element->bbox == NULL);
  /* A continuation line is joined to the description with a newline and keeps its own indentation. */
  CHECK(str_eq(s[2].element->description, "first\n  second"));

  CHECK(s[3].kind == TESSIL_VISION_SEGMENT_TEXT);
  CHECK(str_eq(s[3].text, "  Outro"));
  CHECK(s[3].element == NULL);
  tessil_vision_generation_free(r);
}

static void test_truncated_drops_bad_trailing_bbox(void) {
  /* A trailing bbox cut off at "1,2," does not fail the lenient parse: the element keeps no bbox
     and is still marked truncated. */
  TessilVisionResult *r = tessil_parse_truncated_vision_generation("a\n[visual_element]\ntype: t\nbbox: 1,2,");
  CHECK(r->error == NULL);
  CHECK(r->generation != NULL && r->generation->segments_len == 2);
  if (r->generation && r->generation->segments_len == 2) {
    CHECK(str_eq(r->generation->segments[0].text, "a"));
    CHECK(r->generation->segments[1].element->bbox == NULL);
    CHECK(r->generation->segments[1].element->truncated == true);
  }
  tessil_vision_generation_free(r);
}

int main(void) {
  /* The layout the header promises: one-byte bool, 32-bit kind codes. */
  CHECK(sizeof(bool) == 1);
  CHECK(sizeof(TessilVisionSegmentKind) == 4);
  test_input_errors();
  test_empty_text();
  test_unclosed_block();
  test_walk_tree();
  test_truncated_drops_bad_trailing_bbox();
  /* Freeing NULL is exercised directly, so a crash or a valgrind error on that path fails the run. */
  tessil_vision_generation_free(NULL);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("vision C interface: all checks passed\n");
  return 0;
}
