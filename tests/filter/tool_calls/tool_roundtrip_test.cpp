// Streaming and whole-output tool calls agree, whatever the token split.
//
// For every tool-call format, random calls are rendered into a model output,
// the output is cut into tokens at random (seeded) character boundaries, and:
//   - the fragments streamed by write_decoded, concatenated per call index,
//     give the same id, name, arguments and parameters as process_full of
//     the same tokens, and as process_full_text of the whole output;
//   - the arguments are the JSON the call holds (compared as parsed JSON,
//     key order included).
// Parameter streaming of JSON actions drops white space that ends a
// published piece (a piece boundary right after a blank inside a string),
// so there the values are compared with all white space removed, and
// exactly only when the value's text holds no white space.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessil/filter.hpp"
#include "json/json_text.hpp"
#include "unicode/utf8.hpp"

namespace tessil {
namespace {

using Json = nlohmann::ordered_json;

struct Call {
  std::string id;
  std::string name;
  // Keys keep insertion order (ordered_json), which the renderers and the key-order comparison
  // rely on.
  Json arguments;  // an object
};

// Text that cannot form a special token or a tag of any format (no ":" and
// no "|"), with the characters that need escaping in JSON or XML.
std::string random_text(std::mt19937& rng, std::size_t max_len) {
  // The blank appears twice to make spaces more frequent; "amp;" and "lt;" can follow a "&" to
  // form entity-like text that the XML paths must keep intact.
  static const std::vector<std::string> alphabet = {"a", "b", "z", " ", " ", "\"", "\\", "<", ">", "&", "'", "/",
                                                    "\n", "\t", "{", "}", "[", "]", ",", "\xC3\xA9", "\xE2\x82\xAC",
                                                    "\xF0\x9F\x98\x80", "\xC2\xA0", "amp;", "lt;", "1"};
  // Lengths start at 0, so empty strings are generated too.
  std::uniform_int_distribution<std::size_t> len(0, max_len), pick(0, alphabet.size() - 1);
  std::string s;
  for (std::size_t n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
  return s;
}

std::string random_key(std::mt19937& rng, std::size_t i) {
  static const std::vector<std::string> keys = {"query", "limit", "filters", "tags", "a\"b", "x y", "d\xC3\xA9j\xC3\xA0"};
  std::uniform_int_distribution<std::size_t> pick(0, keys.size() - 1);
  // The suffix is the object's size at insertion (0 to 3) and no base key ends in a digit, so keys
  // within one object never collide and every insertion adds a member, e.g. "tags2" for the third
  // key.
  return keys[pick(rng)] + std::to_string(i);
}

Json random_value(std::mt19937& rng, int depth) {
  // Beyond depth 2 only kinds 0 to 5 (scalars) are drawn, which bounds nesting; kind 7 falls to
  // the object branch.
  std::uniform_int_distribution<int> kind(0, depth > 2 ? 5 : 7);
  switch (kind(rng)) {
    case 0:
    case 1: return random_text(rng, 12);
    case 2: return std::uniform_int_distribution<int>(-5000, 5000)(rng);
    case 3: return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    case 4: return nullptr;
    // Dividing an integer by 8 yields exact binary fractions (for example -900 / 8 = -112.5), so
    // dumping and parsing gives the same number back.
    case 5: return std::uniform_int_distribution<int>(-900, 900)(rng) / 8.0;
    case 6: {
      Json arr = Json::array();
      for (int n = std::uniform_int_distribution<int>(0, 3)(rng); n > 0; --n) arr.push_back(random_value(rng, depth + 1));
      return arr;
    }
    default: {
      Json obj = Json::object();
      for (int n = std::uniform_int_distribution<int>(0, 3)(rng); n > 0; --n)
        obj[random_key(rng, obj.size())] = random_value(rng, depth + 1);
      return obj;
    }
  }
}

std::vector<Call> random_calls(std::mt19937& rng) {
  std::vector<Call> calls;
  // One to three calls, with ids "0", "1", … equal to their index, matching the index checks of
  // the test.
  for (int n = std::uniform_int_distribution<int>(1, 3)(rng), i = 0; i < n; ++i) {
    Call c;
    c.id = std::to_string(i);
    c.name = std::uniform_int_distribution<int>(0, 1)(rng) ? "web_search" : "calc_" + std::to_string(i);
    c.arguments = Json::object();
    for (int k = std::uniform_int_distribution<int>(0, 4)(rng); k > 0; --k)
      c.arguments[random_key(rng, c.arguments.size())] = random_value(rng, 1);
    calls.push_back(std::move(c));
  }
  return calls;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// --- Renderers of the model output, one per format -----------------------

std::string render_json_actions(const std::vector<Call>& calls, bool with_ids, bool pretty) {
  // With ordered_json each item renders tool_call_id, tool_name, parameters in that order; pretty
  // output uses four-space indentation, otherwise the Python-style compact dump.
  Json list = Json::array();
  for (const auto& c : calls) {
    Json item = Json::object();
    if (with_ids) item["tool_call_id"] = c.id;
    item["tool_name"] = c.name;
    item["parameters"] = c.arguments;
    list.push_back(item);
  }
  return pretty ? list.dump(4) : json::dump_python_style(list);
}

// Objects and arrays recurse with type "dict" or "list" (list items carry no name); strings go out
// as type "raw" with their text unescaped, and other scalars as type "json" with their JSON dump.
void render_nested_value(std::string& out, const Json& value, const std::string* name) {
  out += "<vorl:value";
  if (name) out += " name=\"" + xml_escape(*name) + "\"";
  if (value.is_object() || value.is_array()) {
    out += value.is_object() ? " type=\"dict\">\n" : " type=\"list\">\n";
    if (value.is_object())
      for (const auto& [k, v] : value.items()) render_nested_value(out, v, &k);
    else
      for (const auto& v : value) render_nested_value(out, v, nullptr);
    out += "</vorl:value>\n";
  } else if (value.is_string()) {
    out += " type=\"raw\">" + value.get<std::string>() + "</vorl:value>\n";
  } else {
    out += " type=\"json\">" + value.dump() + "</vorl:value>\n";
  }
}

// Flat parameters: a string value becomes the body itself, any other value its Python-style JSON
// with string="false"; bodies are XML-escaped only when escape_bodies is set.
std::string render_vorl(const std::vector<Call>& calls, bool nested, bool escape_bodies) {
  std::string out = "\n";
  for (const auto& c : calls) {
    out += "<vorl:tool_call id=\"" + c.id + "\" name=\"" + c.name + "\">\n";
    for (const auto& [k, v] : c.arguments.items()) {
      if (nested) {
        render_nested_value(out, v, &k);
        continue;
      }
      const std::string body = v.is_string() ? v.get<std::string>() : json::dump_python_style(v);
      out += "<vorl:tool_param name=\"" + xml_escape(k) + "\"" + (v.is_string() ? "" : " string=\"false\"") + ">";
      out += (escape_bodies ? xml_escape(body) : body) + "</vorl:tool_param>\n";
    }
    out += "</vorl:tool_call>\n";
  }
  return out;
}

// --- Formats ---------------------------------------------------------------

struct Format {
  const char* name;
  FilterOptions options;
  bool json_actions;      // JSON tool actions (white-space rule of processed values)
  std::string (*render)(const std::vector<Call>&);
};

std::vector<Format> formats() {
  // Copies the options and, when asked, switches processed parameter streaming on.
  auto base = [](FilterOptions o, bool processed) {
    if (processed) o.stream_processed_params_on();
    return o;
  };
  std::vector<Format> out;
  // Six formats, each with and without processed parameters: twelve entries.
  for (const bool processed : {false, true}) {
    out.push_back({processed ? "qrn4 processed" : "qrn4", base(FilterOptions().qrn4(), processed), true,
                   [](const std::vector<Call>& c) {
                     return "<|START_THINKING|>Plan.<|END_THINKING|><|START_ACTION|>" + render_json_actions(c, true, true) +
                            "<|END_ACTION|>";
                   }});
    out.push_back({processed ? "qrn3 processed" : "qrn3", base(FilterOptions().qrn3(), processed), true,
                   [](const std::vector<Call>& c) {
                     return "<|START_ACTION|>" + render_json_actions(c, true, false) + "<|END_ACTION|>";
                   }});
    // This format needs stream_tool_actions_on explicitly and is rendered without tool_call_id, so
    // expect_call compares ids through expect_tool_call_id.
    out.push_back({processed ? "multi-hop processed" : "multi-hop",
                   base(FilterOptions().multi_hop().stream_tool_actions_on(), processed), true,
                   [](const std::vector<Call>& c) {
                     return "Plan: First I will search.\nAction: ```json\n" + render_json_actions(c, false, true) +
                            "\n```\n";
                   }});
    out.push_back({processed ? "qrn5 nested processed" : "qrn5 nested", base(FilterOptions().qrn5(), processed), false,
                   [](const std::vector<Call>& c) {
                     return "<|START_THINKING|>Plan.<|END_THINKING|><vorl:tool_calls>" + render_vorl(c, true, false) +
                            "</vorl:tool_calls>";
                   }});
    out.push_back({processed ? "qrn5 flat processed" : "qrn5 flat",
                   base(FilterOptions().qrn5().vorl_nested_xml_enabled(false), processed), false,
                   [](const std::vector<Call>& c) {
                     return "<|START_THINKING|>Plan.<|END_THINKING|><vorl:tool_calls>" + render_vorl(c, false, false) +
                            "</vorl:tool_calls>";
                   }});
    out.push_back({processed ? "qrn5 flat decoded processed" : "qrn5 flat decoded",
                   base(FilterOptions().qrn5().vorl_nested_xml_enabled(false).vorl_decode_xml_text_enabled(true),
                        processed),
                   false, [](const std::vector<Call>& c) {
                     return "<|START_THINKING|>Plan.<|END_THINKING|><vorl:tool_calls>" + render_vorl(c, false, true) +
                            "</vorl:tool_calls>";
                   }});
  }
  return out;
}

// --- Collecting and comparing ----------------------------------------------

std::vector<std::string> random_split(const std::string& text, std::mt19937& rng) {
  // Tokens of 1 to 9 bytes, widened to the next character boundary like the noise test's pieces.
  std::uniform_int_distribution<std::size_t> size(1, 9);
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.size(), pos + size(rng));
    while (!utf8::is_char_boundary(text, end)) ++end;
    tokens.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return tokens;
}

// Per index: the fragments of several results merged as aggregate does.
std::map<std::uint64_t, AccumulatedToolCall> merge(const std::vector<FilterAggregatedResult>& results) {
  // id and name keep the last non-empty value, arguments are concatenated, and processed
  // parameters merge per consecutive name like Feeder::params.
  std::map<std::uint64_t, AccumulatedToolCall> calls;
  for (const auto& r : results) {
    for (const auto& t : r.tool_calls) {
      auto& c = calls[t.index];
      c.index = t.index;
      if (!t.id.empty()) c.id = t.id;
      if (!t.name.empty()) c.name = t.name;
      c.arguments += t.arguments;
      for (const auto& p : t.processed_params) {
        if (!c.processed_params.empty() && c.processed_params.back().name == p.name)
          c.processed_params.back().value_delta += p.value_delta;
        else
          c.processed_params.push_back(p);
      }
    }
  }
  return calls;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // next_char advances pos past one whole character, so multi-byte characters are kept or
    // dropped as a unit.
    if (!utf8::is_white_space(utf8::next_char(text, pos))) out.append(text.substr(start, pos - start));
  }
  return out;
}

void expect_call(const Format& format, const Call& expected, const AccumulatedToolCall& got) {
  const bool processed = format.options.stream_processed_params;
  const bool has_ids = format.options.expect_tool_call_id;
  EXPECT_EQ(got.id, has_ids ? expected.id : "");
  EXPECT_EQ(got.name, expected.name);
  // Returns early because these calls leave arguments empty, where the parse check below would
  // fail.
  if (!processed && format.json_actions && expected.arguments.empty()) {
    // JSON actions end a call with empty parameters at its "}" without any
    // arguments fragment (the vorl formats publish "{}").
    EXPECT_EQ(got.arguments, "");
    return;
  }
  if (!processed) {
    ASSERT_TRUE(Json::accept(got.arguments)) << got.arguments;
    EXPECT_EQ(Json::parse(got.arguments), expected.arguments) << got.arguments;
    return;
  }
  // In processed mode values arrive only as parameters; no arguments text may appear.
  EXPECT_EQ(got.arguments, "");
  ASSERT_EQ(got.processed_params.size(), expected.arguments.size());
  std::size_t i = 0;
  for (const auto& [key, value] : expected.arguments.items()) {
    const auto& p = got.processed_params[i++];
    // Names are published as written: JSON-escaped in JSON actions.
    EXPECT_EQ(p.name, format.json_actions ? json::json_escape_inner(key) : key);
    // vorl values are published as JSON text, so they are compared as parsed JSON.
    if (!format.json_actions) {
      ASSERT_TRUE(Json::accept(p.value_delta)) << p.value_delta;
      EXPECT_EQ(Json::parse(p.value_delta), value);
      continue;
    }
    const std::string written = json::dump_python_style(value);
    const std::string pretty = value.dump(4);
    // Both renderings are tried because qrn3 writes compact Python-style JSON while qrn4 and
    // multi-hop write pretty JSON.
    EXPECT_TRUE(without_white_space(p.value_delta) == without_white_space(written) ||
                without_white_space(p.value_delta) == without_white_space(pretty))
        << p.value_delta << " vs " << written;
    // An exact comparison is only possible when the written value has no white space to lose and
    // the published text parses.
    if (without_white_space(written) == written && Json::accept(p.value_delta)) {
      EXPECT_EQ(Json::parse(p.value_delta), value);
    }
  }
}

TEST(ToolRoundtrip, StreamedFragmentsMatchWholeOutputForAnySplit) {
  std::mt19937 rng(77031);
  for (const auto& format : formats()) {
    SCOPED_TRACE(format.name);
    for (int sample = 0; sample < 12; ++sample) {
      const auto calls = random_calls(rng);
      const std::string output = format.render(calls);
      SCOPED_TRACE(output);

      Filter whole_text(format.options);
      // The whole-output parse is the reference that every random split must reproduce.
      const auto from_text = whole_text.process_full_text(output).tool_calls;
      ASSERT_EQ(from_text.size(), calls.size());
      for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(from_text[i].index, i);
        expect_call(format, calls[i], from_text[i]);
      }

      for (int split = 0; split < 25; ++split) {
        const auto tokens = random_split(output, rng);
        Filter streaming(format.options);
        std::vector<FilterAggregatedResult> results;
        for (const auto& t : tokens) results.push_back(streaming.write_decoded(t));
        // flush_partials releases whatever the filter still holds after the last token, so the
        // streamed fragments are complete before merging.
        results.push_back(streaming.flush_partials());
        const auto streamed = merge(results);

        Filter full(format.options);
        const auto from_full = full.process_full(tokens).tool_calls;
        // Checks the streamed call count against process_full of the same tokens, then against the
        // rendered calls.
        ASSERT_EQ(streamed.size(), from_full.size());
        ASSERT_EQ(from_full.size(), calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
          SCOPED_TRACE(i);
          const auto& s = streamed.at(i);
          // Streaming and process_full over the same tokens must agree exactly, processed JSON
          // values included, since both see the same piece boundaries.
          EXPECT_EQ(s, from_full[i]);
          expect_call(format, calls[i], from_full[i]);
          if (!(format.json_actions && format.options.stream_processed_params)) {
            // Everything but processed JSON values is independent of the split.
            EXPECT_EQ(from_full[i], from_text[i]);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessil
