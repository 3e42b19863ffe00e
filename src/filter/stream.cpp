// The streaming engine: special tokens, stops, mode switches, batching.
//
// Searches run on the raw bytes of `pending`. For valid UTF-8 that is the
// same as searching its decoding; where `pending` holds invalid bytes, every
// key still matches at the same characters (keys are valid UTF-8 and start
// with a lead byte, and partial matches end on a key's character boundary),
// and byte offsets stay offsets into `pending` itself, so cutting `pending`
// at a match never splits or shifts text. Stretches handed to a mode are
// decoded (U+FFFD for invalid bytes) on the way out.
#include "filter/stream.hpp"

#include <algorithm>
#include <unordered_map>

#include "filter/mode_handlers.hpp"
#include "unicode/utf8.hpp"

namespace tessil::filter {
namespace {

bool is_answer(FilterMode mode) { return mode == FilterMode::NonGroundedAnswer || mode == FilterMode::GroundedAnswer; }

bool is_stop(FilterMode mode) { return mode == FilterMode::InclusiveStop || mode == FilterMode::ExclusiveStop; }

// Drops the first `count` bytes of `pending`, keeping the search position.
void consume_front(FilterState& state, std::size_t count) {
  count = std::min(count, state.pending.size());
  state.pending.erase(0, count);
  state.scan_from = state.scan_from > count ? state.scan_from - count : 0;
}

// The text in front of `pos` ends its segment in the current mode, as in
// front of a special token: reasoning stays reasoning, citations are parsed,
// ignored text is dropped.
void end_segment(FilterState& state, std::size_t pos, std::vector<FilterOutput>& out) {
  if (pos == 0) return;
  std::string& stretch = state.scratch_text;
  stretch.clear();
  utf8::append_lossy(stretch, std::string_view(state.pending).substr(0, pos));
  process_text(state, state.current_mode, stretch, true, out);
}

// A stop ends the stream, and the text in front of it is handled exactly as
// if the stop had come in the next write.
//  - Exclusive stop: that text ends its segment in the current mode, as in
//    front of a special token (end_segment).
//  - Inclusive stop: that text goes through the current mode's handler as a
//    write would; whatever the handler holds back (trailing white space, an
//    open citation, ignored text) then comes out as content together with
//    the stop, untrimmed, as the stop's write would emit it. Text of an open
//    citation that was already streamed is not repeated.
void emit_stop(FilterState& state, std::size_t pos, const TokenKey& key, std::vector<FilterOutput>& out) {
  if (key.kind == FilterMode::InclusiveStop) {
    std::string& before = state.scratch_text;
    before.assign(state.pending, 0, pos);
    std::size_t consumed = 0;
    if (!before.empty())
      consumed = std::min(process_text(state, state.current_mode, before, false, out).consumed, before.size());
    const std::size_t start = std::min<std::size_t>(consumed + state.citation_stream_offset.value_or(0), before.size());
    FilterOutput& item = out.emplace_back();
    item.content = utf8::decode_lossy(std::string_view(before).substr(start));
    item.content += key.text;
  } else {
    end_segment(state, pos, out);
  }
  state.pending.clear();
  state.scan_from = 0;
  state.stopped = true;
}

// A special token at `pos`: the text in front of it ends its segment in the
// old mode, then the token is dropped and the new mode begins.
void switch_mode(FilterState& state, std::size_t pos, const TokenKey& key, std::vector<FilterOutput>& out) {
  FilterMode next = key.kind;
  switch (key.kind) {
    case FilterMode::NextSearchQuery:
      // A separator starts a new query only after the current one got text,
      // so repeated separators do not skip indices.
      state.left_trim_pending = true;
      if (state.search_query_open) {
        ++state.search_query_index;
        state.search_query_open = false;
      }
      next = FilterMode::SearchQuery;
      break;
    case FilterMode::NonGroundedAnswer:
    case FilterMode::SearchQuery:
      state.left_trim_pending = true;
      break;
    default:
      break;
  }
  end_segment(state, pos, out);
  // Citation indices count from the start of each reasoning or answer segment.
  if (next == FilterMode::Reasoning) {
    state.citation_stream_offset.reset();
    state.content_chars = state.content_bytes = 0;
    state.left_trim_pending = true;
    state.right_trimmed = true;
  } else if (next == FilterMode::GroundedAnswer) {
    state.citation_stream_offset.reset();
    state.content_chars = state.content_bytes = 0;
    if (state.flags.stream_non_grounded_answer) state.left_trim_pending = true;
  }
  state.pending.erase(0, pos + key.text.size());
  state.scan_from = 0;
  state.current_mode = next;
}

// Hands `pending` to the current mode and keeps what it did not consume.
void process_pending(FilterState& state, std::vector<FilterOutput>& out) {
  const Processed processed = process_text(state, state.current_mode, state.pending, false, out);
  if (processed.rewritten) state.scan_from = 0;
  consume_front(state, processed.consumed);
  state.write_count = 0;
}

// After the reasoning flush token everything still held goes out at once as
// text of the new mode, whatever stream_tool_actions says.
void flush_verbatim(FilterState& state, std::vector<FilterOutput>& out) {
  std::string text = utf8::decode_lossy(state.pending);
  state.pending.clear();
  state.scan_from = 0;
  state.write_count = 0;
  state.citation_stream_offset.reset();
  state.content_chars += utf8::count_chars(text);
  state.content_bytes += text.size();
  FilterOutput& item = out.emplace_back();
  item.content = std::move(text);
  item.is_reasoning = state.current_mode == FilterMode::Reasoning;
}

}  // namespace

void stream_init(FilterState& state, const FilterOptions& options) {
  state.flags.stream_non_grounded_answer = options.stream_non_grounded_answer;
  state.flags.stream_tool_actions = options.stream_tool_actions;
  state.flags.stream_processed_params = options.stream_processed_params;
  state.flags.expect_tool_call_id = options.expect_tool_call_id;
  state.flags.qrn3_citations = options.qrn3_citations;
  state.flags.vorl_tool_calls = options.vorl_tool_calls;
  state.flags.vorl_decode_xml_text = options.vorl_decode_xml_text;
  state.flags.vorl_nested_xml = options.vorl_nested_xml;
  state.chunk_size = options.chunk_size;
  state.reasoning_flush_token = options.reasoning_flush_token;
  state.document_lookup = options.document_lookup;
  state.current_mode = options.initial_mode;
  state.left_trim_pending = options.left_trimmed;
  state.right_trimmed = options.right_trimmed;

  // Stops are keys too; a later entry replaces the kind of an equal key, so a
  // stop equal to a special token is a stop, and a string in both stop lists
  // is an exclusive stop. An empty stop is ignored: it would match at once
  // and end every stream before it began.
  std::unordered_map<std::string, FilterMode> keys = options.token_map;
  for (const std::string& stop : options.inclusive_stops) {
    if (!stop.empty()) keys[stop] = FilterMode::InclusiveStop;
  }
  for (const std::string& stop : options.exclusive_stops) {
    if (!stop.empty()) keys[stop] = FilterMode::ExclusiveStop;
  }
  state.keys = TokenIndex(keys);
}

void stream_write(FilterState& state, std::string_view token, std::vector<FilterOutput>& out) {
  if (state.stopped) return;
  state.pending.append(token);
  bool verbatim_flush = false;

  while (!state.pending.empty()) {
    const TokenIndex::Scan scan = state.keys.find(state.pending, state.scan_from);
    if (!scan.match) {
      state.scan_from = scan.resume;
      // A token may be arriving in pieces: hold everything until it is
      // complete or cannot be one any more.
      if (scan.partial && !verbatim_flush) return;
      break;
    }
    const std::size_t pos = scan.match->pos;
    const TokenKey& key = state.keys.keys()[scan.match->key];
    if (is_answer(state.current_mode) && key.kind == FilterMode::NonGroundedAnswer) {
      // Inside an answer an "Answer:" heading is ordinary text: it stays for
      // the handler, and the search goes on behind it so that a stop or
      // token later in the same write is found as it would be in the next.
      state.scan_from = pos + 1;
      continue;
    }
    if (is_stop(key.kind)) {
      emit_stop(state, pos, key, out);
      return;
    }
    switch_mode(state, pos, key, out);
    if (state.reasoning_flush_token && *state.reasoning_flush_token == key.text) verbatim_flush = true;
  }

  if (state.pending.empty()) return;
  ++state.write_count;
  // chunk_size counts writes; 0 and 1 both mean every write.
  if (state.chunk_size >= 2 && state.write_count < state.chunk_size && !verbatim_flush) return;
  process_pending(state, out);
  if (verbatim_flush && !state.pending.empty()) flush_verbatim(state, out);
}

void stream_flush(FilterState& state, std::vector<FilterOutput>& out) {
  state.stopped = true;
  if (state.pending.empty() || is_stop(state.current_mode)) return;
  std::string text = std::move(state.pending);
  state.pending.clear();
  state.scan_from = 0;
  // Held-back bytes, a partial special token included, are text of the mode.
  process_text(state, state.current_mode, text, true, out);
}

std::vector<std::string_view> stream_keys(const FilterState& state) {
  std::vector<std::string_view> keys;
  keys.reserve(state.keys.keys().size());
  for (const TokenKey& key : state.keys.keys()) keys.emplace_back(key.text);
  return keys;
}

}  // namespace tessil::filter
