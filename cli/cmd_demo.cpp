// `tessil demo`: the library's main job end to end on built-in sample data.
// Renders a Quorin 5 request with a tool and a document, then streams two
// sample model turns token by token through the matching filter: a turn that
// reasons and calls the tool, and a turn that answers with a citation.
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli.hpp"
#include "tessil/render.hpp"

namespace tessil::cli {
namespace {

constexpr const char* kRequest = R"({
  "messages": [
    {"role": "user", "content": [{"type": "text", "text": "What will the weather be in Lyon tomorrow?"}]}
  ],
  "documents": [
    {"id": "lyon-guide", "title": "Lyon travel guide", "text": "Lyon has a semi-continental climate."}
  ],
  "available_tools": [
    {"name": "weather_forecast", "description": "Forecast for a city and a day.",
     "parameters": {"type": "object",
                    "properties": {"city": {"type": "string"}, "days": {"type": "integer"}},
                    "required": ["city"]}}
  ]
})";

// What a Quorin 5 model might answer to the prompt above (the prompt already
// opened the reasoning block).
constexpr const char* kToolTurn =
    "The user wants tomorrow's forecast for Lyon. I will call the forecast tool."
    "<|END_THINKING|><vorl:tool_calls><vorl:tool_call id=\"0\" name=\"weather_forecast\">"
    "<vorl:value name=\"city\" type=\"raw\">Lyon</vorl:value>"
    "<vorl:value name=\"days\" type=\"json\">1</vorl:value>"
    "</vorl:tool_call></vorl:tool_calls>";

// ... and, once the tool result is in, its answer with a citation of the
// travel guide (tool call 0 is the documents of the request).
constexpr const char* kAnswerTurn =
    "The forecast tool said sunny; the guide describes the climate.<|END_THINKING|>"
    "<|START_TEXT|>Tomorrow looks sunny in Lyon. In general, "
    "<co>Lyon has a semi-continental climate</co: 0:[0]>.<|END_TEXT|>";

// Cuts text the way a tokenizer might: tags and special tokens whole, prose
// word by word (each word with its leading blank), long words in pieces.
std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end;
    if (text[pos] == '<' && text.find('>', pos) != std::string_view::npos) {
      end = text.find('>', pos) + 1;
    } else {
      end = pos + 1;
      while (end < text.size() && text[end] != ' ' && text[end] != '<' && end - pos < 6) ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    tokens.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return tokens;
}

void show(const std::string& token, const FilterAggregatedResult& r) {
  std::cout << "  " << dump_line(nlohmann::ordered_json(token)) << "\n";
  if (r.empty()) std::cout << "      (nothing released: a mode switch, or text held back)\n";
  if (r.reasoning) std::cout << "      reasoning  " << dump_line(nlohmann::ordered_json(*r.reasoning)) << "\n";
  if (r.content) std::cout << "      content    " << dump_line(nlohmann::ordered_json(*r.content)) << "\n";
  for (const auto& call : r.tool_calls) {
    std::cout << "      tool call " << call.index;
    if (!call.id.empty()) std::cout << "  id=" << call.id;
    if (!call.name.empty()) std::cout << "  name=" << call.name;
    if (!call.arguments.empty()) std::cout << "  arguments+=" << dump_line(nlohmann::ordered_json(call.arguments));
    std::cout << "\n";
  }
  for (const auto& c : r.citations) {
    std::cout << "      citation   [" << c.start_index << ", " << c.end_index << ") "
              << dump_line(nlohmann::ordered_json(c.text));
    for (const auto& s : c.sources) {
      std::cout << "  tool call " << s.tool_call_index << " results " << dump_line(nlohmann::ordered_json(s.tool_result_indices));
      if (!s.document_ids.empty()) std::cout << " documents " << dump_line(nlohmann::ordered_json(s.document_ids));
    }
    std::cout << "\n";
  }
}

void stream(const char* title, std::string_view output, const FilterOptions& options) {
  std::cout << "\n== " << title << "\n   (each line: the token written, then what the filter released)\n";
  Filter filter(options);
  for (const auto& token : tokenize(output)) show(token, filter.write_decoded(token));
  show("<flush_partials>", filter.flush_partials());
}

int run_demo() {
  auto options = read_render_qrn4_options_json(kRequest);
  if (!options) return failed("demo", options.error().display());
  auto prompt = render_qrn5(*options);
  if (!prompt) return failed("demo", prompt.error().display());
  std::cout << "== Prompt rendered by render_qrn5 (" << prompt->size() << " bytes)\n" << *prompt << "\n";

  FilterOptions filter_options;
  filter_options.qrn5();
  apply_history(filter_options, kRequest);
  stream("Model turn 1: reasoning, then a tool call (filter preset qrn5)", kToolTurn, filter_options);
  stream("Model turn 2: reasoning, then an answer citing the document", kAnswerTurn, filter_options);
  return kOk;
}

}  // namespace

Command add_demo_command(CLI::App& tessil) {
  CLI::App* app = tessil.add_subcommand("demo", "render a request and stream a sample answer");
  return {app,
          "usage: tessil demo\n\nRenders a sample Quorin 5 request and streams sample answers through the filter.\n",
          run_demo};
}

}  // namespace tessil::cli
