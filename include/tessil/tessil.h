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
**   - Prompt rendering: turn a chat request into the prompt text a Quorin 3,
**     4 or 5 model expects.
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
**   - Calls on distinct objects may run concurrently. The only process-wide
**     state is internal and thread-safe: parsed Jinja templates kept for
**     later renders (built-in ones once per process, callers' in a bounded
**     cache of recently used texts, under a lock taken once per render) and
**     the optional log sink; docs/architecture.md lists it all.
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

/*
** ===========================================================================
** Prompt rendering
** ===========================================================================
**
** Turns a chat request (messages, documents, tools, options) into the exact
** prompt text a Quorin 3, 4 or 5 model expects. Quorin 3 and 4 render with
** their built-in Liquid template unless a Jinja template is chosen; Quorin 5
** always renders with a Jinja template.
**
** Usage:
**
**     TessilContent text = {TESSIL_CONTENT_TEXT, "Hello!"};
**     TessilMessage user = {TESSIL_ROLE_USER, &text, 1};
**     TessilRenderQrn4Options o = {0};          (every option at its default)
**     o.messages = &user;
**     o.messages_len = 1;
**     TessilRenderResult *r = tessil_render_qrn5(&o);
**     if (r->error) fprintf(stderr, "%s\n", r->error); else send(r->text);
**     tessil_render_result_free(r);
**
** Input conventions (the caller keeps ownership of everything it passes; it
** is only read during the call):
**
**   - An array is a pointer plus a count; a NULL pointer or a count of 0 is
**     an empty list. The one exception is TessilContent.multipart, which is
**     absent only when its pointer is NULL.
**   - Optional strings ("may be NULL" below) are absent when NULL. Strings
**     are decoded as UTF-8 with every invalid sequence replaced by U+FFFD,
**     except the template texts, which must be valid UTF-8.
**   - JSON texts that must hold one object (tool parameter schemas, the
**     entries of `documents`, `additional_template_fields`,
**     `escaped_special_tokens`) count as an empty object when NULL, not
**     JSON, nested deeper than 128 levels, or not an object.
**   - An enumeration field is only read when its `has_` flag is set;
**     otherwise the option keeps its default.
**   - A zero-initialised options structure renders with every default.
*/

/* TessilMessage.role */
#define TESSIL_ROLE_UNKNOWN ((uint32_t)0)
#define TESSIL_ROLE_SYSTEM ((uint32_t)1)
#define TESSIL_ROLE_USER ((uint32_t)2)
#define TESSIL_ROLE_CHATBOT ((uint32_t)3)
#define TESSIL_ROLE_TOOL ((uint32_t)4)

/* TessilContent.type */
#define TESSIL_CONTENT_UNKNOWN ((uint32_t)0)
#define TESSIL_CONTENT_TEXT ((uint32_t)1)
#define TESSIL_CONTENT_THINKING ((uint32_t)2)
#define TESSIL_CONTENT_IMAGE ((uint32_t)3)
#define TESSIL_CONTENT_DOCUMENT ((uint32_t)4)
#define TESSIL_CONTENT_MULTIPART ((uint32_t)5)

/* TessilRenderQrn4Options.grounding */
#define TESSIL_GROUNDING_UNKNOWN ((uint32_t)0)
#define TESSIL_GROUNDING_ENABLED ((uint32_t)1)
#define TESSIL_GROUNDING_DISABLED ((uint32_t)2)

/* TessilRenderQrn3Options.safety_mode */
#define TESSIL_SAFETY_MODE_UNKNOWN ((uint32_t)0)
#define TESSIL_SAFETY_MODE_NONE ((uint32_t)1)
#define TESSIL_SAFETY_MODE_STRICT ((uint32_t)2)
#define TESSIL_SAFETY_MODE_CONTEXTUAL ((uint32_t)3)

/* TessilRenderQrn3Options.citation_quality */
#define TESSIL_CITATION_QUALITY_UNKNOWN ((uint32_t)0)
#define TESSIL_CITATION_QUALITY_OFF ((uint32_t)1)
#define TESSIL_CITATION_QUALITY_ON ((uint32_t)2)

/* reasoning_type of both option structures */
#define TESSIL_REASONING_TYPE_UNKNOWN ((uint32_t)0)
#define TESSIL_REASONING_TYPE_ENABLED ((uint32_t)1)
#define TESSIL_REASONING_TYPE_DISABLED ((uint32_t)2)

/*
** `template` is a keyword in C++, so C++ code sees the Liquid template field
** of the option structures as `template_`; the layout is the same.
*/
#ifdef __cplusplus
#define TESSIL_TEMPLATE_FIELD template_
#else
#define TESSIL_TEMPLATE_FIELD template
#endif

/* An image: the text written into the prompt where the image goes. */
typedef struct TessilImage {
  const char *template_placeholder; /* not NULL */
} TessilImage;

/* One content item of a message; `type` says which payload field is meant. */
typedef struct TessilContent {
  uint32_t type;           /* TESSIL_CONTENT_* */
  const char *text;        /* may be NULL */
  const char *thinking;    /* may be NULL */
  const TessilImage *image; /* may be NULL */
  /* JSON text of one object (a tool result); NULL or anything that is not a
  ** JSON object makes the document absent. */
  const char *document;
  /* Several results in one item: NULL = absent; non-NULL with
  ** multipart_len 0 = present and empty. */
  const struct TessilContent *multipart;
  size_t multipart_len;
} TessilContent;

/* A tool call made by the model in a chatbot turn. */
typedef struct TessilMessageToolCall {
  const char *id;         /* not NULL; non-empty, unique in the conversation */
  const char *name;       /* not NULL */
  const char *parameters; /* not NULL; JSON text of the arguments */
} TessilMessageToolCall;

/* A tool offered to the model. */
typedef struct TessilTool {
  const char *name;        /* not NULL */
  const char *description; /* not NULL */
  const char *parameters;  /* JSON Schema object text; may be NULL */
} TessilTool;

/* One conversation turn. Citations use the output filter's structures; their
** `text` may be NULL (read as empty). */
typedef struct TessilMessage {
  uint32_t role; /* TESSIL_ROLE_* */
  const TessilContent *content;
  size_t content_len;
  const TessilMessageToolCall *tool_calls; /* chatbot turns only */
  size_t tool_calls_len;
  const char *tool_call_id; /* tool turns: whose results these are; may be NULL */
  const TessilCitation *citations;
  size_t citations_len;
} TessilMessage;

/* Options of tessil_render_qrn3. */
typedef struct TessilRenderQrn3Options {
  const TessilMessage *messages;
  size_t messages_len;
  /* Built-in Jinja template ("qrn3-v1", "qrn3-v2", "qrn3-v3"); wins over
  ** template_jinja. May be NULL. */
  const char *template_id;
  /* Liquid template text; "" (or NULL) = the built-in qrn3 template. */
  const char *TESSIL_TEMPLATE_FIELD;
  /* Jinja template text; "" (or NULL) = not given. */
  const char *template_jinja;
  bool use_jinja;
  const char *dev_instruction; /* may be NULL */
  const char *const *documents; /* each the JSON text of one object */
  size_t documents_len;
  const TessilTool *available_tools;
  size_t available_tools_len;
  uint32_t safety_mode; /* TESSIL_SAFETY_MODE_* */
  bool has_safety_mode; /* false: no safety mode */
  uint32_t citation_quality; /* TESSIL_CITATION_QUALITY_* */
  bool has_citation_quality; /* false: ON */
  uint32_t reasoning_type; /* TESSIL_REASONING_TYPE_* */
  bool has_reasoning_type; /* false: no reasoning instructions */
  bool skip_preamble;
  const char *response_prefix; /* may be NULL */
  const char *json_schema;     /* may be NULL */
  bool json_mode;
  /* JSON object of extra template variables; may be NULL. */
  const char *additional_template_fields;
  /* JSON object mapping a special token to its replacement in caller text;
  ** entries whose value is not a string are ignored. May be NULL. */
  const char *escaped_special_tokens;
} TessilRenderQrn3Options;

/* Options of tessil_render_qrn4 and tessil_render_qrn5. Fields as in
** TessilRenderQrn3Options unless noted. */
typedef struct TessilRenderQrn4Options {
  const TessilMessage *messages;
  size_t messages_len;
  /* qrn4: "qrn4-v1", "qrn4-v2", "qrn4-hf" / "qrn4_hf";
  ** qrn5: "qrn5", "qrn5-strict", "qrn5-no-escape". May be NULL. */
  const char *template_id;
  /* Liquid template text; "" (or NULL) = the built-in qrn4 template. Used
  ** only when use_jinja is false; tessil_render_qrn5 refuses a custom one
  ** unless a Jinja template is also chosen. */
  const char *TESSIL_TEMPLATE_FIELD;
  const char *template_jinja;
  bool use_jinja;
  const char *dev_instruction;      /* may be NULL */
  const char *platform_instruction; /* may be NULL; overrides the built-in one */
  const char *const *documents;
  size_t documents_len;
  const TessilTool *available_tools;
  size_t available_tools_len;
  uint32_t grounding; /* TESSIL_GROUNDING_* */
  bool has_grounding; /* false: ENABLED */
  uint32_t reasoning_type; /* TESSIL_REASONING_TYPE_*; Jinja templates only */
  bool has_reasoning_type;
  const char *response_prefix; /* may be NULL */
  const char *json_schema;     /* may be NULL */
  bool json_mode;
  const char *additional_template_fields;
  const char *escaped_special_tokens;
} TessilRenderQrn4Options;

/* Exactly one of the two fields is non-NULL. */
typedef struct TessilRenderResult {
  char *text;  /* the prompt */
  char *error; /* why there is no prompt */
} TessilRenderResult;

/*
** Render a prompt for Quorin 3, Quorin 4 or Quorin 5.
**
** Returns a new TessilRenderResult, never NULL; release it with
** tessil_render_result_free. On failure `text` is NULL and `error` is one of:
**   "null options pointer"                options is NULL
**   "Template validation error: ..."      the request breaks a rendering rule
**                                         (e.g. "tool message[1] missing
**                                         tool_call_id")
**   "JSON serialization error: ..."       a tool call's parameters are not
**                                         JSON
**   "Template parsing error: ..."         the template failed to parse or
**                                         render
**   "invalid Role code 9 at messages[0].role, expected one of: ..."
**                                         an enumeration code outside its
**                                         enumeration
**   "... must not be NULL"                a field marked "not NULL" is NULL
**   "result contained null bytes"         the prompt would hold a NUL byte
**                                         (e.g. from "\u0000" in a document)
**   "error message contained null bytes"  the error text held a NUL byte
**   TESSIL_INTERNAL_ERROR_PREFIX...       a template text that is not valid
**                                         UTF-8, or an internal failure
**
** tessil_render_qrn3: with use_jinja, a non-empty template_jinja is the
** template (template_id still wins); without it, a non-empty `template` is.
** tessil_render_qrn4 / tessil_render_qrn5: a non-empty template_jinja is
** always taken; a non-empty `template` only when use_jinja is false.
** tessil_render_qrn5 always renders with Jinja (default template "qrn5") and
** fails with "Template validation error: QRN5 does not support liquid
** templates; use template_jinja or template_id instead" when only a custom
** Liquid template is given.
*/
TESSIL_API TessilRenderResult *tessil_render_qrn3(const TessilRenderQrn3Options *options);
TESSIL_API TessilRenderResult *tessil_render_qrn4(const TessilRenderQrn4Options *options);
TESSIL_API TessilRenderResult *tessil_render_qrn5(const TessilRenderQrn4Options *options);

/* Releases a render result and both its strings. NULL does nothing. Call it
** exactly once per result. */
TESSIL_API void tessil_render_result_free(TessilRenderResult *result);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TESSIL_H */
