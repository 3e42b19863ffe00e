/* The checks of the C test programs: each failed check prints where it is
   and counts; main() reports the count and fails when it is not zero. */
#ifndef TESSIL_TEST_CHECK_H
#define TESSIL_TEST_CHECK_H

#include <stdio.h>
#include <string.h>

/* Static and defined in a header, so each test program that includes it gets its own counter; it
   is only ever increased, never reset, so one failure anywhere keeps the final count above zero. */
static int failures = 0;

/* The do/while(0) wrapper makes the macro a single statement, so it works after an unbraced if
   such as `if (r) CHECK(x);`. #cond prints the condition's own source text, and a failed check
   does not stop the test, so later checks still run. */
#define CHECK(cond)                                                             \
  do {                                                                          \
    if (!(cond)) {                                                              \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                               \
    }                                                                           \
  } while (0)

/* `actual` is evaluated once into a_, so a call inside it runs only once, and a NULL actual counts
   as a failure instead of reaching strcmp. `expected` is evaluated twice, for the compare and the
   message, so it should have no side effects. */
#define CHECK_STR(actual, expected)                                                         \
  do {                                                                                      \
    const char *a_ = (actual);                                                              \
    if (a_ == NULL || strcmp(a_, (expected)) != 0) {                                        \
      fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #actual, \
              a_ ? a_ : "(null)", (expected));                                              \
      failures++;                                                                           \
    }                                                                                       \
  } while (0)

/* Passes when `part` occurs anywhere in `text`; for example, "free text" is found inside "Answer:
   free text ". A NULL text fails instead of reaching strstr, and an empty part matches any
   non-NULL text. */
#define CHECK_CONTAINS(text, part)                                                          \
  do {                                                                                      \
    const char *t_ = (text);                                                                \
    if (t_ == NULL || strstr(t_, (part)) == NULL) {                                         \
      fprintf(stderr, "%s:%d: \"%s\" does not contain \"%s\"\n", __FILE__, __LINE__,       \
              t_ ? t_ : "(null)", (part));                                                  \
      failures++;                                                                           \
    }                                                                                       \
  } while (0)

#endif
