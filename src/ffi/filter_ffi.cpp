// C entry points of the streaming output filter: options, filters fed
// decoded text or raw token bytes, and the conversion of their results.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ffi/c_alloc.hpp"
#include "ffi/filter_handles.hpp"
#include "ffi/guard.hpp"
#include "tessil/filter.hpp"
#include "tessil/tessil.h"
#include "unicode/utf8.hpp"

namespace {

using tessil::ffi::c_array;
using tessil::ffi::c_new;
using tessil::ffi::c_string;

// Host strings may hold any bytes; the filter works on UTF-8 only.
std::string decode(const char* text) { return tessil::utf8::decode_lossy(std::string_view(text)); }

// `strings` must hold `count` non-NULL pointers. A count of 0 gives an empty vector.
std::vector<std::string> decode_all(const char* const* strings, size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(decode(strings[i]));
  return out;
}

// An absent value becomes NULL, while a present empty value becomes "". This lets the host tell
// "no content" from "empty content".
char* optional_string(const std::optional<std::string>& value) {
  return value ? c_string(*value) : nullptr;
}

// The document ids of one source, or none (NULL, 0).
struct DocumentIdList {
  // Array of `len` NUL-terminated ids, or NULL when `len` is 0.
  char** ids;
  std::size_t len;
};

// A TessilFilterResult as the library allocates it: the public structure
// first (so a pointer to it is a pointer to the block), then the document
// ids of the sources of its citations, which TessilSource has no field for;
// tessil_filter_result_document_ids reads them. `by_citation[i]` holds one
// list per source of citation i; either level is NULL when no id is there.
struct FilterResultBlock {
  // Must stay the first member: block_of relies on a pointer to it being a pointer to the block.
  TessilFilterResult result;
  // NULL until some source of some citation has ids; see DocumentIdTable.
  DocumentIdList** by_citation;
};
// A standard-layout type makes the block and its first member pointer-interconvertible, which the
// reinterpret_casts in block_of need.
static_assert(std::is_standard_layout_v<FilterResultBlock>);

// Valid only for results made by new_result. Any other TessilFilterResult would be misread here.
FilterResultBlock* block_of(TessilFilterResult* result) { return reinterpret_cast<FilterResultBlock*>(result); }
const FilterResultBlock* block_of(const TessilFilterResult* result) {
  return reinterpret_cast<const FilterResultBlock*>(result);
}

// Every array below is zeroed and its length set before it is filled, so a
// failure half-way leaves a tree that the free function releases whole.

void convert_tool_call(const tessil::AccumulatedToolCall& from, TessilToolCall& to) {
  to.index = static_cast<size_t>(from.index);
  to.id = c_string(from.id);
  to.name = c_string(from.name);
  to.arguments = c_string(from.arguments);
  // c_array gives NULL for zero parameters, matching a `params_len` of 0.
  to.params = c_array<TessilToolParameter>(from.processed_params.size());
  to.params_len = from.processed_params.size();
  for (size_t i = 0; i < to.params_len; ++i) {
    to.params[i].name = c_string(from.processed_params[i].name);
    to.params[i].value_delta = c_string(from.processed_params[i].value_delta);
  }
}

// The id lists of one result, allocated on the first source that has ids
// (results of filters without a message history never allocate them).
class DocumentIdTable {
 public:
  // Holds a reference to the block's `by_citation` pointer, so the lazily made table is stored
  // straight into the result.
  DocumentIdTable(DocumentIdList**& table, std::size_t citations) : table_(table), citations_(citations) {}

  // The list of source `source` of citation `citation`, which has `sources`
  // sources.
  DocumentIdList& at(std::size_t citation, std::size_t source, std::size_t sources) {
    // The first use allocates one NULL slot per citation. Example: with 3 citations where only
    // citation 1 has ids, slots 0 and 2 stay NULL and slot 1 points to a row of that citation's
    // sources.
    if (table_ == nullptr) table_ = c_array<DocumentIdList*>(citations_);
    // Each row is zeroed, so sources without ids read as {NULL, 0}. `sources` must be the same for
    // every call on one citation.
    if (table_[citation] == nullptr) table_[citation] = c_array<DocumentIdList>(sources);
    return table_[citation][source];
  }

 private:
  DocumentIdList**& table_;
  std::size_t citations_;
};

void convert_citation(const tessil::FilterCitation& from, TessilCitation& to, DocumentIdTable& ids,
                      std::size_t citation) {
  to.start_index = static_cast<size_t>(from.start_index);
  to.end_index = static_cast<size_t>(from.end_index);
  to.text = c_string(from.text);
  to.sources = c_array<TessilSource>(from.sources.size());
  to.sources_len = from.sources.size();
  for (size_t i = 0; i < to.sources_len; ++i) {
    const tessil::Source& source = from.sources[i];
    TessilSource& out = to.sources[i];
    out.tool_call_index = static_cast<size_t>(source.tool_call_index);
    // Sources without ids allocate nothing, so a result with no ids anywhere keeps `by_citation`
    // NULL.
    if (!source.document_ids.empty()) {
      DocumentIdList& list = ids.at(citation, i, to.sources_len);
      // The pointer and length are set before the strings are copied. A failing copy then leaves
      // NULL entries, which free() accepts.
      list.ids = c_array<char*>(source.document_ids.size());
      list.len = source.document_ids.size();
      for (size_t j = 0; j < list.len; ++j) list.ids[j] = c_string(source.document_ids[j]);
    }
    // Indices are widened or narrowed to size_t one by one; c_array gives NULL for none.
    out.tool_result_indices = c_array<size_t>(source.tool_result_indices.size());
    out.tool_result_indices_len = source.tool_result_indices.size();
    for (size_t j = 0; j < out.tool_result_indices_len; ++j) {
      out.tool_result_indices[j] = static_cast<size_t>(source.tool_result_indices[j]);
    }
  }
  to.is_thinking = from.is_thinking;
}

// `ids` is the block's `by_citation`, passed by reference so DocumentIdTable can create it.
void convert_result(const tessil::FilterAggregatedResult& from, TessilAggregatedResult& to,
                    DocumentIdList**& ids) {
  to.content = optional_string(from.content);
  to.reasoning = optional_string(from.reasoning);
  to.tool_calls = c_array<TessilToolCall>(from.tool_calls.size());
  to.tool_calls_len = from.tool_calls.size();
  for (size_t i = 0; i < to.tool_calls_len; ++i) convert_tool_call(from.tool_calls[i], to.tool_calls[i]);
  to.citations = c_array<TessilCitation>(from.citations.size());
  to.citations_len = from.citations.size();
  // With no citations, no table is made and `by_citation` stays NULL.
  if (to.citations_len != 0) {
    DocumentIdTable table(ids, to.citations_len);
    for (size_t i = 0; i < to.citations_len; ++i) convert_citation(from.citations[i], to.citations[i], table, i);
  }
  to.search_queries = c_array<TessilSearchQuery>(from.search_queries.size());
  to.search_queries_len = from.search_queries.size();
  for (size_t i = 0; i < to.search_queries_len; ++i) {
    to.search_queries[i].index = static_cast<size_t>(from.search_queries[i].index);
    to.search_queries[i].text = c_string(from.search_queries[i].text);
  }
}

// Allocates the whole block zeroed (`by_citation` NULL) and hands out its first member.
TessilFilterResult* new_result() { return &c_new<FilterResultBlock>()->result; }

// The error form leaves `result->result` NULL.
TessilFilterResult* error_result(std::string_view message) {
  TessilFilterResult* result = new_result();
  result->error = tessil::ffi::c_error_string(message);
  return result;
}

// Runs one filter step under the guard and converts its output to the C tree.
template <class Step>
TessilFilterResult* run_step(Step step) {
  return tessil::ffi::run_guarded(
      [&]() -> TessilFilterResult* {
        // The step runs before anything is allocated, so if it throws there is nothing to free.
        const tessil::FilterAggregatedResult aggregated = step();
        TessilFilterResult* result = new_result();
        try {
          result->result = c_new<TessilAggregatedResult>();
          convert_result(aggregated, *result->result, block_of(result)->by_citation);
        } catch (...) {
          // The half-built tree is freed, and the exception is rethrown so the guard turns it into
          // an error result.
          tessil_aggregated_result_free(result);
          throw;
        }
        return result;
      },
      [](const std::string& failure) { return error_result(failure); });
}

// Applies a change to the options when the handle is there. Setters have no
// error channel; the only failure they can meet is allocation failure, which
// ends the process (noexcept: the exception never reaches the C caller).
template <class Change>
void update(TessilFilterOptions* options, Change change) noexcept {
  // A NULL handle is ignored silently, as the setters have no way to report it.
  if (options != nullptr) change(options->options);
}

// Under noexcept, a bad_alloc thrown by new calls std::terminate instead of crossing into C.
TessilFilterOptions* new_options() noexcept { return new TessilFilterOptions(); }

}  // namespace

extern "C" {

TESSIL_API TessilFilterOptions* tessil_filter_options_new(void) { return new_options(); }

TESSIL_API void tessil_filter_options_free(TessilFilterOptions* options) { delete options; }

// Each setter only changes the options object; the filter is built from it later by
// tessil_filter_new.
TESSIL_API void tessil_filter_options_qrn3(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.qrn3(); });
}

TESSIL_API void tessil_filter_options_qrn4(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.qrn4(); });
}

TESSIL_API void tessil_filter_options_qrn5(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.qrn5(); });
}

TESSIL_API void tessil_filter_options_handle_rag(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.rag(); });
}

TESSIL_API void tessil_filter_options_handle_multi_hop(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.multi_hop(); });
}

TESSIL_API void tessil_filter_options_handle_search_query(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.search_query(); });
}

TESSIL_API void tessil_filter_options_stream_non_grounded_answer(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.stream_non_grounded_answer_on(); });
}

TESSIL_API void tessil_filter_options_stream_tool_actions(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.stream_tool_actions_on(); });
}

TESSIL_API void tessil_filter_options_stream_processed_params(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.stream_processed_params_on(); });
}

TESSIL_API void tessil_filter_options_start_in_answer(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.start_in_answer(); });
}

TESSIL_API void tessil_filter_options_with_left_trimmed(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.with_left_trimmed(); });
}

TESSIL_API void tessil_filter_options_with_right_trimmed(TessilFilterOptions* options) {
  update(options, [](tessil::FilterOptions& o) { o.with_right_trimmed(); });
}

// size_t is widened to the 64-bit count FilterOptions takes.
TESSIL_API void tessil_filter_options_with_chunk_size(TessilFilterOptions* options, size_t size) {
  update(options, [size](tessil::FilterOptions& o) { o.with_chunk_size(static_cast<std::uint64_t>(size)); });
}

TESSIL_API void tessil_filter_options_vorl_decode_xml_text(TessilFilterOptions* options, bool enabled) {
  update(options, [enabled](tessil::FilterOptions& o) { o.vorl_decode_xml_text_enabled(enabled); });
}

TESSIL_API void tessil_filter_options_vorl_nested_xml(TessilFilterOptions* options, bool enabled) {
  update(options, [enabled](tessil::FilterOptions& o) { o.vorl_nested_xml_enabled(enabled); });
}

// A NULL token is ignored before the handle is even checked.
TESSIL_API void tessil_filter_options_remove_token(TessilFilterOptions* options, const char* token) {
  if (token == nullptr) return;
  update(options, [token](tessil::FilterOptions& o) { o.remove_token(decode(token)); });
}

// A NULL array is ignored. A non-NULL array with count 0 passes an empty list; every element must
// be non-NULL.
TESSIL_API void tessil_filter_options_with_inclusive_stops(TessilFilterOptions* options, const char* const* stops,
                                                           size_t count) {
  if (stops == nullptr) return;
  update(options, [&](tessil::FilterOptions& o) { o.with_inclusive_stops(decode_all(stops, count)); });
}

TESSIL_API void tessil_filter_options_with_exclusive_stops(TessilFilterOptions* options, const char* const* stops,
                                                           size_t count) {
  if (stops == nullptr) return;
  update(options, [&](tessil::FilterOptions& o) { o.with_exclusive_stops(decode_all(stops, count)); });
}

// NULL options means default FilterOptions. Failure returns NULL with no error text.
TESSIL_API TessilFilter* tessil_filter_new(const TessilFilterOptions* options) {
  return tessil::ffi::run_guarded(
      [&]() -> TessilFilter* {
        if (options == nullptr) return new TessilFilter(tessil::FilterOptions());
        return new TessilFilter(options->options);
      },
      [](const std::string&) -> TessilFilter* { return nullptr; });
}

// Deleting NULL is a no-op.
TESSIL_API void tessil_filter_free(TessilFilter* filter) { delete filter; }

// A C string ends at its first NUL, so no NUL byte can reach the filter on this path.
TESSIL_API TessilFilterResult* tessil_filter_write_decoded(TessilFilter* filter, const char* text) {
  if (filter == nullptr || text == nullptr) return nullptr;
  // Each call's text is decoded on its own (invalid bytes become U+FFFD),
  // joined to any bytes tessil_filter_write_bytes is holding.
  return run_step([&] { return filter->filter.write_bytes(text, tessil::Filter::PartialChar::Replace); });
}

TESSIL_API TessilFilterResult* tessil_filter_write_bytes(TessilFilter* filter, const void* data, size_t len) {
  // NULL data is allowed only with len 0; "" then stands in, so the string_view is never built
  // from NULL.
  if (filter == nullptr || (data == nullptr && len != 0)) return nullptr;
  return run_step([&] {
    std::string_view bytes(len == 0 ? "" : static_cast<const char*>(data), len);
    // A NUL byte has no place in the C strings of the results. It is a
    // character of its own, so replacing it before decoding changes nothing
    // else.
    std::string without_nul;
    // A copy is made only when a NUL is present; otherwise `bytes` keeps viewing the caller's
    // buffer. Example: "a\0b" becomes "a", U+FFFD, "b".
    if (bytes.find('\0') != std::string_view::npos) {
      without_nul.reserve(bytes.size());
      for (const char c : bytes) {
        if (c == '\0') {
          without_nul.append(tessil::utf8::kReplacement);
        } else {
          without_nul.push_back(c);
        }
      }
      // `bytes` now views `without_nul`, which lives until write_bytes has returned.
      bytes = without_nul;
    }
    return filter->filter.write_bytes(bytes);
  });
}

// Runs a flush step under the same conversion as the writes.
TESSIL_API TessilFilterResult* tessil_filter_flush_partials(TessilFilter* filter) {
  if (filter == nullptr) return nullptr;
  return run_step([&] { return filter->filter.flush_partials(); });
}

// `*len` is zeroed first, so every NULL return also reads as an empty list. The indices are
// bounds-checked against the result's own counts; for example, citation 1 and source 0 read
// table[1][0].
TESSIL_API const char* const* tessil_filter_result_document_ids(const TessilFilterResult* result, size_t citation,
                                                                size_t source, size_t* len) {
  if (len != nullptr) *len = 0;
  if (result == nullptr || result->result == nullptr) return nullptr;
  const TessilAggregatedResult& r = *result->result;
  DocumentIdList* const* table = block_of(result)->by_citation;
  if (table == nullptr || citation >= r.citations_len || source >= r.citations[citation].sources_len) return nullptr;
  // A citation whose sources have no ids has a NULL row.
  if (table[citation] == nullptr) return nullptr;
  const DocumentIdList& list = table[citation][source];
  if (len != nullptr) *len = list.len;
  // The strings belong to the result and stay valid until tessil_aggregated_result_free.
  return list.ids;
}

// A NULL filter reads as not reasoning.
TESSIL_API bool tessil_filter_is_reasoning(const TessilFilter* filter) {
  return filter != nullptr && filter->filter.is_reasoning();
}

// Also used by run_step on half-built trees. It works there because every array is zeroed and its
// length is set when it is allocated.
TESSIL_API void tessil_aggregated_result_free(TessilFilterResult* result) {
  if (result == nullptr) return;
  std::free(result->error);
  if (TessilAggregatedResult* r = result->result) {
    std::free(r->content);
    std::free(r->reasoning);
    for (size_t i = 0; i < r->tool_calls_len; ++i) {
      TessilToolCall& call = r->tool_calls[i];
      std::free(call.id);
      std::free(call.name);
      std::free(call.arguments);
      for (size_t j = 0; j < call.params_len; ++j) {
        std::free(call.params[j].name);
        std::free(call.params[j].value_delta);
      }
      std::free(call.params);
    }
    std::free(r->tool_calls);
    // Only a result with citations can have document ids.
    DocumentIdList** const ids = r->citations_len != 0 ? block_of(result)->by_citation : nullptr;
    for (size_t i = 0; i < r->citations_len; ++i) {
      TessilCitation& citation = r->citations[i];
      std::free(citation.text);
      // A citation's id row is freed inside the citation loop, while citation.sources_len still
      // gives the row's length.
      if (ids != nullptr && ids[i] != nullptr) {
        for (size_t j = 0; j < citation.sources_len; ++j) {
          for (size_t k = 0; k < ids[i][j].len; ++k) std::free(ids[i][j].ids[k]);
          std::free(ids[i][j].ids);
        }
        std::free(ids[i]);
      }
      for (size_t j = 0; j < citation.sources_len; ++j) {
        TessilSource& source = citation.sources[j];
        std::free(source.tool_result_indices);
      }
      std::free(citation.sources);
    }
    // The table is freed only after all its rows.
    if (ids != nullptr) std::free(ids);
    std::free(r->citations);
    for (size_t i = 0; i < r->search_queries_len; ++i) std::free(r->search_queries[i].text);
    std::free(r->search_queries);
    std::free(r);
  }
  // Frees the whole block in one call, since new_result allocated the structure and `by_citation`
  // together.
  std::free(block_of(result));
}

}  // extern "C"
