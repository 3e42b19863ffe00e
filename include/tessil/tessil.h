/*
** tessil: the C interface.
**
** tessil sits between a chat application and a Quorin-family language model.
** This header is the whole C contract of the library, for C99 and C++:
**
**   - Output filter: feed the model's decoded tokens one at a time and get
**     back answer text, reasoning text, tool-call fragments, citations and
**     search-query fragments.
**   - Vision parsing: split the output of a vision ("parse") model into text
**     and [visual_element] segments.
**
** Conventions shared by every family:
**
**   - Text is UTF-8, passed as NUL-terminated strings.
**   - Every structure is a plain C structure with natural alignment; sizes are
**     size_t, flags are one-byte C bool, enumeration codes are uint32_t with
**     named constants below.
**   - An array is a pointer to its first element plus a length; an empty array
**     is a NULL pointer with length 0.
**   - Everything the library returns is allocated by the library and released
**     by exactly one call to the matching *_free function, which releases the
**     whole tree at once. Never free a part of a tree yourself, never use a
**     pointer from a tree after freeing it, never free a tree twice. Results
**     may be freed on any thread.
**   - Arguments are only read during the call; nothing is retained.
**   - Failures are reported inside the result structure (an `error` string),
**     never by aborting or by throwing across this boundary. An internal
**     failure of the library (a broken invariant) is reported the same way,
**     with an error text starting with TESSIL_INTERNAL_ERROR_PREFIX.
**   - Allocation failure ends the process.
**   - The library keeps no global mutable state and takes no locks: calls on
**     distinct objects may run concurrently.
*/
#ifndef TESSIL_H
#define TESSIL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define TESSIL_API __attribute__((visibility("default")))
#else
#define TESSIL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
** Text at the start of every error string that reports an internal failure
** of the library rather than a problem with the caller's input. What follows
** is the failure's message, "unknown error" when it had none, or
** "error message contained null bytes".
*/
#define TESSIL_INTERNAL_ERROR_PREFIX "tessil internal error: "

/*
** ===========================================================================
** Output filter
** ===========================================================================
**
** The filter reads a Quorin model's output as it streams: it recognises the
** format's special tokens (also when split over several tokens), removes the
** markup and returns, per call, what the text so far released.
**
** Usage:
**
**     TessilFilterOptions *o = tessil_filter_options_new();
**     tessil_filter_options_qrn4(o);
**     TessilFilter *f = tessil_filter_new(o);
**     tessil_filter_options_free(o);            (the filter keeps a copy)
**     for each decoded token:
**         TessilFilterResult *r = tessil_filter_write_decoded(f, token);
**         if (r->error) ... else use r->result;
**         tessil_aggregated_result_free(r);
**     TessilFilterResult *last = tessil_filter_flush_partials(f);
**     ... tessil_aggregated_result_free(last);
**     tessil_filter_free(f);
**
** Strings handed in (tokens, stop sequences, texts) are NUL-terminated and
** decoded as UTF-8 with every invalid sequence replaced by U+FFFD; each call
** is decoded on its own, so a character split over two calls arrives as
** replacement characters.
**
** A filter or an options handle must not be used by two threads at once;
** distinct handles are independent.
*/

/* Opaque filter configuration. */
typedef struct TessilFilterOptions TessilFilterOptions;
/* Opaque streaming filter. */
typedef struct TessilFilter TessilFilter;

/* One update of a tool parameter: its name and the next piece of its value
** as raw, possibly partial JSON text. */
typedef struct TessilToolParameter {
  char *name;
  char *value_delta;
} TessilToolParameter;

/* A tool call, merged from the fragments of one index released by a call. */
typedef struct TessilToolCall {
  size_t index;
  char *id;        /* never NULL; may be "" */
  char *name;      /* never NULL; may be "" */
  char *arguments; /* never NULL; the piece of the JSON arguments released */
  /* Filled only with tessil_filter_options_stream_processed_params. */
  TessilToolParameter *params;
  size_t params_len;
} TessilToolCall;

/* Where a citation points: one tool call and the cited results of it. */
typedef struct TessilSource {
  size_t tool_call_index;
  size_t *tool_result_indices;
  size_t tool_result_indices_len;
} TessilSource;

/* A citation. Positions count Unicode scalar values (not bytes) of the text
** emitted since the current answer or reasoning segment began. */
typedef struct TessilCitation {
  size_t start_index;
  size_t end_index; /* exclusive */
  char *text;
  TessilSource *sources;
  size_t sources_len;
  bool is_thinking; /* the citation is inside reasoning text */
} TessilCitation;

/* A search-query fragment; fragments with the same index form one query. */
typedef struct TessilSearchQuery {
  size_t index;
  char *text;
} TessilSearchQuery;

/* What one filter call released. Every array is NULL with length 0 when
** empty; a call that released nothing has every field NULL / 0. */
typedef struct TessilAggregatedResult {
  char *content;   /* answer text; NULL when none */
  char *reasoning; /* reasoning text; NULL when none */
  TessilToolCall *tool_calls; /* sorted by index */
  size_t tool_calls_len;
  TessilCitation *citations;
  size_t citations_len;
  TessilSearchQuery *search_queries;
  size_t search_queries_len;
} TessilAggregatedResult;

/* Exactly one of the two fields is non-NULL. `error` is set only when the
** library failed internally (it starts with TESSIL_INTERNAL_ERROR_PREFIX);
** the state of the filter is then unspecified, but it may still be freed.
** The filter itself never fails on model output: malformed markup becomes
** text or waits for more input. */
typedef struct TessilFilterResult {
  TessilAggregatedResult *result;
  char *error;
} TessilFilterResult;

/*
** Options. Every function taking a TessilFilterOptions pointer does nothing
** when that pointer is NULL and otherwise changes the options in place.
** Presets are additive: a later preset keeps earlier tokens except those it
** removes or remaps, and its flags win. Flag setters only ever set a flag.
*/

/* Returns new default options (no special tokens: text passes through).
** Release with tessil_filter_options_free. */
TESSIL_API TessilFilterOptions *tessil_filter_options_new(void);
/* Releases options; NULL is ignored. Filters created from them are not
** affected. */
TESSIL_API void tessil_filter_options_free(TessilFilterOptions *options);

/* Format presets: Quorin 3, Quorin 4, Quorin 5 (vorl-tagged tool calls),
** RAG headings ("Grounded answer:", "Answer:"), multi-hop reasoning headings
** ("Plan:", "Action:", ...) and search-query extraction ("Search:", "|||",
** line feeds). */
TESSIL_API void tessil_filter_options_qrn3(TessilFilterOptions *options);
TESSIL_API void tessil_filter_options_qrn4(TessilFilterOptions *options);
TESSIL_API void tessil_filter_options_qrn5(TessilFilterOptions *options);
TESSIL_API void tessil_filter_options_handle_rag(TessilFilterOptions *options);
TESSIL_API void tessil_filter_options_handle_multi_hop(TessilFilterOptions *options);
TESSIL_API void tessil_filter_options_handle_search_query(TessilFilterOptions *options);

/* Emit the text of a non-grounded answer ("Answer:") instead of dropping it. */
TESSIL_API void tessil_filter_options_stream_non_grounded_answer(TessilFilterOptions *options);
/* Emit reasoning text as `reasoning` instead of dropping it. */
TESSIL_API void tessil_filter_options_stream_tool_actions(TessilFilterOptions *options);
/* Split tool-call arguments into per-parameter fragments (`params`). */
TESSIL_API void tessil_filter_options_stream_processed_params(TessilFilterOptions *options);
/* Start in the grounded answer, whatever a preset chose. */
TESSIL_API void tessil_filter_options_start_in_answer(TessilFilterOptions *options);
/* Trim white space at the start of the emitted text. */
TESSIL_API void tessil_filter_options_with_left_trimmed(TessilFilterOptions *options);
/* Hold back trailing white space until more text follows; drop it at the end
** of a segment. */
TESSIL_API void tessil_filter_options_with_right_trimmed(TessilFilterOptions *options);
/* Collect `size` writes before processing them; 0 and 1 both mean every write. */
TESSIL_API void tessil_filter_options_with_chunk_size(TessilFilterOptions *options, size_t size);
/* Decode XML entities in vorl-tagged parameter bodies (default: true). */
TESSIL_API void tessil_filter_options_vorl_decode_xml_text(TessilFilterOptions *options, bool enabled);
/* Parse nested <vorl:value> parameter bodies (default: false). */
TESSIL_API void tessil_filter_options_vorl_nested_xml(TessilFilterOptions *options, bool enabled);
/* Makes `token` ordinary text again; nothing happens when `token` is NULL or
** not a special token. */
TESSIL_API void tessil_filter_options_remove_token(TessilFilterOptions *options, const char *token);
/* Replaces the stop sequences that end the stream and are themselves emitted
** with the `count` strings of `stops` (count 0 clears them). Nothing happens
** when `stops` is NULL. Every one of the `count` pointers must be a valid
** string; the strings are copied. */
TESSIL_API void tessil_filter_options_with_inclusive_stops(TessilFilterOptions *options,
                                                           const char *const *stops, size_t count);
/* The same for stop sequences that end the stream and are not emitted. */
TESSIL_API void tessil_filter_options_with_exclusive_stops(TessilFilterOptions *options,
                                                           const char *const *stops, size_t count);

/*
** Filter.
*/

/* Returns a new filter built from a copy of `options` (which the caller still
** owns and may free at once); NULL options give default options. Release
** with tessil_filter_free. Returns NULL only if the library fails internally
** while setting the filter up. */
TESSIL_API TessilFilter *tessil_filter_new(const TessilFilterOptions *options);
/* Releases a filter; NULL is ignored. Results it returned stay valid. */
TESSIL_API void tessil_filter_free(TessilFilter *filter);

/* Feeds one decoded token. Returns a new TessilFilterResult with what this
** write released (release it with tessil_aggregated_result_free), or NULL,
** changing nothing, when `filter` or `text` is NULL. After a stop sequence
** or tessil_filter_flush_partials the filter ignores its input and returns
** empty results. */
TESSIL_API TessilFilterResult *tessil_filter_write_decoded(TessilFilter *filter, const char *text);
/* Processes whatever the filter still holds back and ends the stream.
** Returns a new TessilFilterResult, or NULL when `filter` is NULL. */
TESSIL_API TessilFilterResult *tessil_filter_flush_partials(TessilFilter *filter);
/* Releases a TessilFilterResult: its error string and the whole result tree.
** NULL is ignored. */
TESSIL_API void tessil_aggregated_result_free(TessilFilterResult *result);

/*
** ===========================================================================
** Vision parsing
** ===========================================================================
**
** A vision model describes the tables and figures of a page in blocks
**
**     [visual_element]
**     type: table
**     bbox: 10, 20, 300, 400
**     title: Revenue
**     html: <table>...</table>
**     [/visual_element]
**
** between ordinary page text. Parsing yields the segments in input order:
** text segments (the page text between blocks, blank lines around it
** removed) and element segments (one per block). Known fields are type,
** bbox, description, title and html; a value may continue on following
** lines; the last occurrence of a field wins.
**
** Usage:
**
**     TessilVisionResult *r = tessil_parse_vision_generation(text);
**     if (r->error) fprintf(stderr, "%s\n", r->error);
**     else for (size_t i = 0; i < r->generation->segments_len; i++) ...;
**     tessil_vision_generation_free(r);
*/

/* Kind of a TessilVisionSegment. */
typedef uint32_t TessilVisionSegmentKind;
#define TESSIL_VISION_SEGMENT_TEXT ((TessilVisionSegmentKind)0)
#define TESSIL_VISION_SEGMENT_ELEMENT ((TessilVisionSegmentKind)1)

/*
** One [visual_element] block. A field present with an empty value is the
** empty string, not NULL.
*/
typedef struct TessilVisionElement {
  /* The type field, trimmed; never NULL, "" when the block had none. */
  char *type;
  /* NULL when the block had no bbox; otherwise exactly four integers:
  ** top_left_x, top_left_y, bottom_right_x, bottom_right_y. */
  int32_t *bbox;
  /* The description, title and html fields, trimmed; NULL when absent. */
  char *description;
  char *title;
  char *html;
  /* True only for a block left open at the end of the text and recovered
  ** by tessil_parse_truncated_vision_generation. */
  bool truncated;
} TessilVisionElement;

typedef struct TessilVisionSegment {
  TessilVisionSegmentKind kind;
  /* TESSIL_VISION_SEGMENT_TEXT: the text (never empty); otherwise NULL. */
  char *text;
  /* TESSIL_VISION_SEGMENT_ELEMENT: the element; otherwise NULL. */
  TessilVisionElement *element;
} TessilVisionSegment;

typedef struct TessilVisionGeneration {
  /* The segments in input order; NULL when there are none. */
  TessilVisionSegment *segments;
  size_t segments_len;
} TessilVisionGeneration;

/* Exactly one of the two fields is non-NULL. */
typedef struct TessilVisionResult {
  TessilVisionGeneration *generation;
  char *error;
} TessilVisionResult;

/*
** Parses a complete vision generation.
**
** `text` is a NUL-terminated UTF-8 string; it is only read during the call.
** Returns a new TessilVisionResult, never NULL; release it with
** tessil_vision_generation_free. On failure `generation` is NULL and `error`
** is one of:
**   "null text pointer"                  text is NULL
**   "text is not valid UTF-8"            the bytes are not strict UTF-8
**   "unclosed [visual_element] starting at byte offset N"
**                                        a block never closes; N counts bytes
**                                        from 0 to the start of its tag line
**   "invalid bbox value: V"              a bbox that is not four
**                                        comma-separated 32-bit integers; V
**                                        is its trimmed text
**   TESSIL_INTERNAL_ERROR_PREFIX...      an internal failure
*/
TESSIL_API TessilVisionResult *tessil_parse_vision_generation(const char *text);

/*
** Like tessil_parse_vision_generation, for a generation cut off by a token
** limit: a block still open at the end of the text becomes a last element
** segment with `truncated` true (a bbox there that does not parse is dropped
** rather than reported). Never fails with "unclosed ..."; a bad bbox in a
** closed block still fails.
*/
TESSIL_API TessilVisionResult *tessil_parse_truncated_vision_generation(const char *text);

/*
** Releases a result of either parse function and everything it points to
** (error string, generation, segments, elements, bbox arrays, strings).
** NULL does nothing. Call it exactly once per result.
*/
TESSIL_API void tessil_vision_generation_free(TessilVisionResult *result);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TESSIL_H */
