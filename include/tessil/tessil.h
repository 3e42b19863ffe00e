/*
** tessil: the C interface.
**
** tessil sits between a chat application and a Quorin-family language model.
** This header is the whole C contract of the library, for C99 and C++. Its
** seven sections, in order:
**
**   - Output filter: feed the model's decoded tokens one at a time and get
**     back answer text, reasoning text, tool-call fragments, citations and
**     search-query fragments.
**   - Output filter, raw bytes: tokens that may split a UTF-8 character,
**     the document ids of a citation's sources, the reasoning state.
**   - The library's version and a callback that receives its log records.
**   - Vision parsing: split the output of a vision ("parse") model into text
**     and [visual_element] segments.
**   - Prompt rendering: turn a chat request into the prompt text a Quorin 3,
**     4 or 5 model expects.
**   - Chat completions: a request in the chat-completions shape read into a
**     Quorin format, and the filter's results written back as chat-completion
**     chunks or one completion.
**   - Chat templates of any model: an open model's Jinja chat template
**     rendered as Python Jinja2 renders it.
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
**   - Arguments are only read during the call; nothing is retained but the
**     log callback and its user data (tessil_set_log_callback).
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
** to tessil_filter_write_decoded is decoded on its own, so a character split
** over two calls arrives as replacement characters. A host whose tokenizer
** splits characters between tokens feeds raw token bytes with
** tessil_filter_write_bytes instead (section "Output filter: raw bytes,
** document ids, reasoning state" below).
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

/* Where a citation points: one tool call and the cited results of it. The
** caller's ids of the cited documents are read with
** tessil_filter_result_document_ids (section "Output filter: raw bytes,
** document ids, reasoning state"). */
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
** Output filter: raw bytes, document ids, reasoning state
** ===========================================================================
**
** For servers that stream straight from a tokenizer and answer with the
** caller's own document ids.
**
** Usage (a byte-level tokenizer, citations resolved to document ids):
**
**     TessilFilterOptions *o = tessil_filter_options_new();
**     tessil_filter_options_qrn5(o);
**     char *err = tessil_filter_options_with_message_history(o, messages_json,
**                                                            documents_json);
**     if (err) { log(err); tessil_error_free(err); }   (o is unchanged)
**     TessilFilter *f = tessil_filter_new(o);
**     tessil_filter_options_free(o);
**     for each token:
**         TessilFilterResult *r = tessil_filter_write_bytes(f, bytes, n);
**         for each citation i and source j of r->result:
**             size_t n_ids;
**             const char *const *ids =
**                 tessil_filter_result_document_ids(r, i, j, &n_ids);
**         tessil_aggregated_result_free(r);   (ids go with it)
**     ... tessil_filter_flush_partials(f) as usual ...
*/

/*
** Feeds the raw bytes of one token (`len` bytes at `data`, which need not be
** NUL-terminated nor valid UTF-8). Returns what the write released, as
** tessil_filter_write_decoded does, or NULL, changing nothing, when `filter`
** is NULL or `data` is NULL with a non-zero `len` (NULL with 0 is an empty
** write).
**
** The bytes are decoded as UTF-8, with one difference from
** tessil_filter_write_decoded: when they end with the start of a character
** that more bytes could still complete (1 to 3 bytes), that start is kept in
** the filter and joins the next write, so a character a tokenizer split over
** several tokens arrives whole. Bytes that can never form a character
** become U+FFFD at once, one per maximal invalid subpart, as elsewhere; the
** text a stream of writes produces is the same however its bytes are cut
** into writes. A NUL byte becomes U+FFFD (it has no place in the C strings
** of the results).
**
** Bytes still kept when tessil_filter_flush_partials is called are handed
** over as one U+FFFD in the flush's result. A call to
** tessil_filter_write_decoded after a write that kept bytes decodes them
** together with its text. Every call counts as one write for
** tessil_filter_options_with_chunk_size, also one whose bytes were all kept.
*/
TESSIL_API TessilFilterResult *tessil_filter_write_bytes(TessilFilter *filter, const void *data, size_t len);

/*
** Teaches the options the request that was rendered into the prompt, so
** that the sources of every citation carry the caller's document ids (read
** them with tessil_filter_result_document_ids). Pass the same messages and
** documents as to the renderer, as JSON text: `messages` an array of
** message objects and `documents` an array of document objects, with the
** keys of the request records as the Python module and `tessil render` read
** them (docs/requests.md), for example
**
**     messages:  [{"role": "chatbot", "tool_calls": [{"id": "c1",
**                  "name": "search", "parameters": "{}"}]},
**                 {"role": "tool", "tool_call_id": "c1", "content":
**                  [{"type": "document", "document": {"id": "doc-7"}}]}]
**     documents: [{"id": "doc-1", "text": "..."}]
**
** A document's id is the value of its "id" key when that is a string, ""
** otherwise. Tool calls are numbered as the renderer numbers them (the
** documents first, then tool-call ids in order of first appearance), so the
** indices the model saw point at the right documents. The lookup never
** rejects a conversation for its shape; it replaces any earlier one.
**
** NULL `messages` or `documents` is an empty list. Returns NULL on success,
** and also when `options` is NULL (nothing happens then). Otherwise the
** options are unchanged and a new error string is returned, to be released
** with tessil_error_free: "Invalid messages: ..." or "Invalid documents:
** ..." followed by why the text could not be read (not JSON, a repeated key,
** not an array, an unknown key or role...), or an internal failure starting
** with TESSIL_INTERNAL_ERROR_PREFIX.
*/
TESSIL_API char *tessil_filter_options_with_message_history(TessilFilterOptions *options,
                                                            const char *messages, const char *documents);

/* Releases an error string returned by
** tessil_filter_options_with_message_history. NULL does nothing. */
TESSIL_API void tessil_error_free(char *error);

/*
** The caller's ids of the documents that source `source` of citation
** `citation` of `result` cites: `*len` strings, one per entry of that
** source's tool_result_indices, in the same order ("" for a result without
** an id). They belong to `result` and live until
** tessil_aggregated_result_free releases it.
**
** Returns NULL with `*len` 0 when the source has no ids: the options did not
** learn the request with tessil_filter_options_with_message_history, or it
** does not know the cited tool call. Returns NULL with `*len` 0 as well when
** `result` is NULL or holds no result, or when `citation` or `source` is out
** of range. `len` may be NULL. `result` must be a result returned by this
** library's filter functions (the ids are kept beside the public fields).
*/
TESSIL_API const char *const *tessil_filter_result_document_ids(const TessilFilterResult *result, size_t citation,
                                                                size_t source, size_t *len);

/*
** True exactly when the filter is in its reasoning mode (the text it would
** emit now is `reasoning`), also after a stop sequence ended the stream;
** false for a NULL filter. A host can use it, for example, to show a
** "thinking" state or to count reasoning tokens separately.
*/
TESSIL_API bool tessil_filter_is_reasoning(const TessilFilter *filter);

/*
** ===========================================================================
** Library version and log callback
** ===========================================================================
*/

/*
** The library's version as "MAJOR.MINOR.PATCH" (for example "0.1.0"): a
** static string, never NULL, never to be freed.
*/
TESSIL_API const char *tessil_version(void);

/* Levels of log records (TessilLogCallback `level`), most severe first. */
#define TESSIL_LOG_ERROR ((uint32_t)1)
#define TESSIL_LOG_WARN ((uint32_t)2)
#define TESSIL_LOG_INFO ((uint32_t)3)
#define TESSIL_LOG_DEBUG ((uint32_t)4)
#define TESSIL_LOG_TRACE ((uint32_t)5)

/*
** Receives one log record: its level (TESSIL_LOG_*), the target naming the
** part of the library that wrote it (for example
** "orvane_tessil::parsing::citations_filter" for a malformed citation in the
** model's output) and the message. Both strings are NUL-terminated UTF-8,
** valid only during the call; a message holding a NUL byte ends there.
*/
typedef void (*TessilLogCallback)(void *user_data, uint32_t level, const char *target, const char *message);

/*
** Routes the library's log records to `callback`, which is called with
** `user_data` for every record; NULL removes the callback. By default no
** callback is installed and records go nowhere, at the cost of one atomic
** load. The library logs recoverable oddities only (warnings); a record
** never changes a result.
**
** There is one callback per process, shared by every user of the library
** in it (the Python module installs its own when imported): the last call
** wins.
**
** Thread-safety: this function may be called from any thread at any time.
** The callback runs on the thread of the filter or render call that logs,
** possibly on several threads at once, so it must be safe for that; it must
** not call tessil_set_log_callback itself. A call to the previous callback
** that another thread had already begun may still be running, or about to
** start, when this function returns: release the previous `user_data` only
** once the library calls that were running at the change have returned.
*/
TESSIL_API void tessil_set_log_callback(TessilLogCallback callback, void *user_data);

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
** `text` may be NULL (read as empty), and no document ids are read. */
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

/*
** Bounds of one Jinja render, for templates the caller did not write (a
** model's own chat template, a template_jinja from a request). A field left
** 0 keeps its default, so a zero-initialised structure, like a NULL pointer,
** changes nothing. A render over a limit fails with an error naming it
** (e.g. "template exceeded its memory limit (line 3)"); docs/engines.md
** lists them all. Values too large for the engine to count mean "no
** tighter than that".
*/
typedef struct TessilJinjaLimits {
  uint64_t max_memory_bytes;    /* 64 MiB: strings, lists, maps and output alive at once */
  uint64_t max_output_bytes;    /* 32 MiB: the output, and any one string */
  uint64_t max_steps;           /* 100,000,000 statements and expressions evaluated */
  uint64_t max_loop_iterations; /* 1,000,000 iterations of all loops together */
  uint64_t max_depth;           /* 1000 levels of nested evaluation (macro recursion) */
  uint64_t max_range_items;     /* 100,000 items from one range() */
  uint64_t max_work_bytes;      /* 1 GiB of bytes copied into new values or read */
} TessilJinjaLimits;

/*
** The render functions above with the Jinja path bounded by `limits` (NULL:
** the defaults). The Liquid path has fixed limits of its own and ignores
** them. Results and errors as above; a limit hit is a "Template parsing
** error: ..." naming the limit.
*/
TESSIL_API TessilRenderResult *tessil_render_qrn3_with_limits(const TessilRenderQrn3Options *options,
                                                              const TessilJinjaLimits *limits);
TESSIL_API TessilRenderResult *tessil_render_qrn4_with_limits(const TessilRenderQrn4Options *options,
                                                              const TessilJinjaLimits *limits);
TESSIL_API TessilRenderResult *tessil_render_qrn5_with_limits(const TessilRenderQrn4Options *options,
                                                              const TessilJinjaLimits *limits);

/* Releases a render result and both its strings. NULL does nothing. Call it
** exactly once per result. */
TESSIL_API void tessil_render_result_free(TessilRenderResult *result);

/*
** ===========================================================================
** Chat completions
** ===========================================================================
**
** Requests in the chat-completions shape (messages with system, developer,
** user, assistant and tool roles, `tools` as function schemas, `stop`,
** `response_format`) and the model's answer back as chat-completion chunks,
** all as JSON text. The mapping is documented in docs/chat_completions.md.
**
**     TessilChatRequestResult *r = tessil_chat_request_read(json, "qrn5");
**     if (r->error) { ... }
**     send(r->prompt);
**     TessilChatStream *s = r->stream;   (now the caller's)
**     tessil_chat_request_result_free(r);
**     for each decoded token:
**       TessilChatJsonResult *c = tessil_chat_stream_write(s, token);
**       if (c->json) print one chunk
**       tessil_chat_json_result_free(c);
**     c = tessil_chat_stream_finish(s, false, NULL);  (the last chunk)
**     tessil_chat_json_result_free(c);
**     tessil_chat_stream_free(s);
*/

/* Opaque stream adapter: a filter whose results come out as chunk JSON. */
typedef struct TessilChatStream TessilChatStream;

/* Token counts for the final chunk's `usage` (the caller has the tokenizer). */
typedef struct TessilChatUsage {
  uint64_t prompt_tokens;
  uint64_t completion_tokens;
} TessilChatUsage;

/* On success `prompt`, `generation` and `stream` are set and `error` is NULL;
** on failure only `error` is set. `generation` is the JSON text of the
** request's sampling keys (model, temperature, max_tokens, ...), copied as
** given. The stream belongs to the caller from the moment it is returned:
** release it with tessil_chat_stream_free, whether or not the result is
** freed first. */
typedef struct TessilChatRequestResult {
  char *prompt;
  char *generation;
  TessilChatStream *stream;
  char *error;
} TessilChatRequestResult;

/* Exactly one of the two fields may be non-NULL: `json` is one JSON object
** (a chunk or a completion); both are NULL when a write released nothing.
** `error` is set only on an internal failure (TESSIL_INTERNAL_ERROR_PREFIX). */
typedef struct TessilChatJsonResult {
  char *json;
  char *error;
} TessilChatJsonResult;

/* Reads the chat-completions request `request_json` for `format` ("qrn3",
** "qrn4" or "qrn5"), renders its prompt and creates the stream that reads
** the answer. Returns NULL when an argument is NULL. Errors: "Invalid format:
** ..."; "Invalid request: " followed by the key and the reason (for example
** "`n`: one prompt gives one answer; ..."); "Render error: " followed by the
** renderer's error. Release with tessil_chat_request_result_free. */
TESSIL_API TessilChatRequestResult *tessil_chat_request_read(const char *request_json, const char *format);
/* Releases the strings of a request result (not its stream). NULL does nothing. */
TESSIL_API void tessil_chat_request_result_free(TessilChatRequestResult *result);

/* Feeds one decoded token (invalid UTF-8 becomes U+FFFD) and returns the
** chunk it released, if any. NULL when an argument is NULL. */
TESSIL_API TessilChatJsonResult *tessil_chat_stream_write(TessilChatStream *stream, const char *token);
/* Ends the stream and returns the last chunk: what the filter still held,
** `finish_reason` ("length" when `hit_token_limit`, "tool_calls" when the
** turn made calls, "stop" otherwise) and `usage` when `usage` is not NULL.
** Later writes release nothing; a later finish repeats the reason with an
** empty delta. NULL when `stream` is NULL. */
TESSIL_API TessilChatJsonResult *tessil_chat_stream_finish(TessilChatStream *stream, bool hit_token_limit,
                                                           const TessilChatUsage *usage);
/* Releases a stream. NULL does nothing. */
TESSIL_API void tessil_chat_stream_free(TessilChatStream *stream);

/* The whole-output form: one "chat.completion" object for the complete
** `output` of the model, answering `request_json` read for `format`. NULL when
** an argument other than `usage` is NULL; errors as tessil_chat_request_read. */
TESSIL_API TessilChatJsonResult *tessil_chat_completion_from_output(const char *request_json, const char *format,
                                                                    const char *output, bool hit_token_limit,
                                                                    const TessilChatUsage *usage);
/* Releases a JSON result. NULL does nothing. */
TESSIL_API void tessil_chat_json_result_free(TessilChatJsonResult *result);

/*
** ===========================================================================
** Chat templates of any model
** ===========================================================================
**
** Renders the Jinja chat template an open model ships with exactly as the
** common Python tooling renders it (Python Jinja2's immutable sandbox with
** trim_blocks, lstrip_blocks and loop controls; json.dumps as `tojson`;
** raise_exception, strftime_now and the {% generation %} block).
**
** Strings passed in stay the caller's and are not kept after the call. */

/* A parsed chat template: immutable; one handle may be rendered from several
** threads at once. Release it with tessil_chat_template_free. */
typedef struct TessilChatTemplate TessilChatTemplate;

typedef struct TessilChatTemplateResult {
  char *text;   /* the rendered prompt */
  char *error;  /* why there is none, e.g. "unexpected end of template (line 4)";
                ** a template's raise_exception(message) gives its message */
  int32_t line; /* the template line the error applies to; 0 when none */
} TessilChatTemplateResult;

/* Parses `template_text` (UTF-8, not NULL). Returns a new handle, or NULL
** with `*error` (when `error` is not NULL) set to a result holding the
** parse error; release that result with tessil_chat_template_result_free. */
TESSIL_API TessilChatTemplate *tessil_chat_template_new(const char *template_text,
                                                         TessilChatTemplateResult **error);

/* The same with strftime_now reading `pinned_time` (seconds since the epoch,
** local time zone) instead of the clock, so that output can be reproduced. */
TESSIL_API TessilChatTemplate *tessil_chat_template_new_pinned(const char *template_text, int64_t pinned_time,
                                                                TessilChatTemplateResult **error);

/* Releases a handle. NULL does nothing. */
TESSIL_API void tessil_chat_template_free(TessilChatTemplate *tmpl);

/* Renders `tmpl` with `context_json`, the JSON text of an object whose keys
** are the template's variables (messages, tools, add_generation_prompt,
** bos_token...). Returns a new result, never NULL; on failure `text` is NULL
** and `error` says why: "null template handle", "context_json must not be
** NULL", "Invalid context: ..." (not JSON, or not an object), the template's
** own error, "result contained null bytes", or TESSIL_INTERNAL_ERROR_PREFIX...
*/
TESSIL_API TessilChatTemplateResult *tessil_chat_template_render(const TessilChatTemplate *tmpl,
                                                                 const char *context_json);

/* Parse and render in one call (the errors of both functions above). */
TESSIL_API TessilChatTemplateResult *tessil_render_chat_template(const char *template_text,
                                                                 const char *context_json);

/* Both render functions above with the render bounded by `limits` (NULL:
** the defaults; see TessilJinjaLimits). A render over a limit fails with an
** error naming it, e.g. "template exceeded its evaluation step limit (line 2)". */
TESSIL_API TessilChatTemplateResult *tessil_chat_template_render_with_limits(const TessilChatTemplate *tmpl,
                                                                             const char *context_json,
                                                                             const TessilJinjaLimits *limits);
TESSIL_API TessilChatTemplateResult *tessil_render_chat_template_with_limits(const char *template_text,
                                                                             const char *context_json,
                                                                             const TessilJinjaLimits *limits);

/* Releases a chat-template result and its strings. NULL does nothing. */
TESSIL_API void tessil_chat_template_result_free(TessilChatTemplateResult *result);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TESSIL_H */
