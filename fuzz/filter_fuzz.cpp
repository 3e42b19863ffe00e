// Output filter: a random preset and flags, random bytes cut into random
// writes, then flush_partials. Beyond not crashing it checks that every
// emitted string is valid UTF-8, that citations are ordered spans within the
// text emitted so far, and that plain text without markup comes out the same
// whether written at once or in pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tessil/filter.hpp"
#include "tessil/text.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

tessil::FilterOptions options_from(std::uint8_t preset, std::uint8_t flags) {
  tessil::FilterOptions o;
  switch (preset % 8) {
    case 0: break;
    case 1: o.qrn3(); break;
    case 2: o.qrn4(); break;
    case 3: o.qrn5(); break;
    case 4: o.rag(); break;
    case 5: o.multi_hop(); break;
    case 6: o.search_query(); break;
    case 7: o.qrn5().vorl_nested_xml_enabled(false).vorl_decode_xml_text_enabled((flags & 0x80) != 0); break;
  }
  if (flags & 0x01) o.stream_processed_params_on();
  if (flags & 0x02) o.stream_non_grounded_answer_on();
  if (flags & 0x04) o.stream_tool_actions_on();
  if (flags & 0x08) o.no_tools();
  if (flags & 0x10) o.with_chunk_size(flags >> 5);
  if (flags & 0x20) o.with_exclusive_stops({"<STOP>"});
  if (flags & 0x40) o.with_left_trimmed().with_right_trimmed();
  return o;
}

// Totals over one stream, checked after each result.
struct Seen {
  std::string content, reasoning;
};

void check_result(const tessil::FilterAggregatedResult& r, Seen& seen) {
  if (r.content) {
    check(!r.content->empty() && tessil::is_valid_utf8(*r.content));
    seen.content += *r.content;
  }
  if (r.reasoning) {
    check(!r.reasoning->empty() && tessil::is_valid_utf8(*r.reasoning));
    seen.reasoning += *r.reasoning;
  }
  // A citation counts characters from the start of its answer or reasoning
  // segment, so it can never reach past what that kind of text has emitted.
  const std::size_t content_chars = count_chars(seen.content);
  const std::size_t reasoning_chars = count_chars(seen.reasoning);
  for (const auto& c : r.citations) {
    check(c.start_index <= c.end_index);
    // Reasoning may be dropped rather than emitted; then there is no count
    // to hold a thinking citation against.
    if (!c.is_thinking) check(c.end_index <= content_chars);
    if (c.is_thinking && reasoning_chars > 0) check(c.end_index <= reasoning_chars);
    check(tessil::is_valid_utf8(c.text));
  }
  for (std::size_t i = 1; i < r.tool_calls.size(); ++i) check(r.tool_calls[i - 1].index < r.tool_calls[i].index);
  for (const auto& call : r.tool_calls) {
    check(tessil::is_valid_utf8(call.id) && tessil::is_valid_utf8(call.name) && tessil::is_valid_utf8(call.arguments));
    for (const auto& p : call.processed_params)
      check(tessil::is_valid_utf8(p.name) && tessil::is_valid_utf8(p.value_delta));
  }
  for (const auto& q : r.search_queries) check(tessil::is_valid_utf8(q.text));
}

Seen run(const tessil::FilterOptions& options, const std::vector<std::string_view>& writes) {
  tessil::Filter filter(options);
  Seen seen;
  for (const auto w : writes) check_result(filter.write_decoded(w), seen);
  check_result(filter.flush_partials(), seen);
  check(filter.write_decoded("after").empty());
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 1 << 14) return 0;
  const auto options = options_from(data[0], data[1]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
  // Piece lengths come from a tiny generator seeded by the third byte.
  std::vector<std::string_view> writes;
  std::uint32_t state = data[2] | 1u;
  for (std::size_t pos = 0; pos < text.size();) {
    state = state * 1103515245u + 12345u;
    std::size_t len = 1 + (state >> 16) % 9;
    // Decoded tokens are whole strings: a cut never splits a character (the
    // filter repairs each write on its own, as a tokenizer's text would be).
    while (pos + len < text.size() && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) ++len;
    writes.push_back(text.substr(pos, len));
    pos += len;
  }
  const Seen pieces = run(options, writes);

  // Without any markup and with default options, the split does not matter.
  const bool plain = (data[0] % 8) == 0 && (data[1] & 0x70) == 0 && tessil::is_valid_utf8(text) &&
                     text.find_first_of("<") == std::string_view::npos;
  if (plain) {
    const Seen whole = run(options, {text});
    check(whole.content == pieces.content);
  }
  return 0;
}
