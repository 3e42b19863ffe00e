#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli.hpp"

namespace tessil::cli {

std::string read_input(const std::optional<std::string>& path) {
  if (!path || *path == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    return buffer.str();
  }
  std::ifstream file(*path, std::ios::binary);
  if (!file) throw UsageError("cannot read " + *path + ": " + std::strerror(errno));
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

nlohmann::ordered_json parse_json(std::string_view text, std::string_view what) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw UsageError(std::string(what) + " is not valid JSON: " + e.what());
  }
}

std::uint64_t parse_count(std::string_view text, std::string_view option) {
  std::uint64_t value = 0;
  if (text.empty()) throw UsageError(std::string(option) + " needs a number");
  for (const char c : text) {
    if (c < '0' || c > '9') throw UsageError(std::string(option) + " needs a number, got '" + std::string(text) + "'");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) throw UsageError(std::string(option) + " is too large");
    value = value * 10 + digit;
  }
  return value;
}

nlohmann::ordered_json result_to_json(const FilterAggregatedResult& result) {
  using json = nlohmann::ordered_json;
  json out = json::object();
  if (result.content) out["content"] = *result.content;
  if (result.reasoning) out["reasoning"] = *result.reasoning;
  if (!result.tool_calls.empty()) {
    json calls = json::array();
    for (const auto& call : result.tool_calls) {
      json c = {{"index", call.index}, {"id", call.id}, {"name", call.name}, {"arguments", call.arguments}};
      if (!call.processed_params.empty()) {
        json params = json::array();
        for (const auto& p : call.processed_params) params.push_back({{"name", p.name}, {"value_delta", p.value_delta}});
        c["processed_params"] = std::move(params);
      }
      calls.push_back(std::move(c));
    }
    out["tool_calls"] = std::move(calls);
  }
  if (!result.citations.empty()) {
    json cites = json::array();
    for (const auto& cite : result.citations) {
      json sources = json::array();
      for (const auto& s : cite.sources)
        sources.push_back({{"tool_call_index", s.tool_call_index},
                           {"tool_result_indices", s.tool_result_indices},
                           {"document_ids", s.document_ids}});
      cites.push_back({{"start_index", cite.start_index},
                       {"end_index", cite.end_index},
                       {"text", cite.text},
                       {"sources", std::move(sources)},
                       {"is_thinking", cite.is_thinking}});
    }
    out["citations"] = std::move(cites);
  }
  if (!result.search_queries.empty()) {
    json queries = json::array();
    for (const auto& q : result.search_queries) queries.push_back({{"index", q.index}, {"text", q.text}});
    out["search_queries"] = std::move(queries);
  }
  return out;
}

std::string dump_line(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessil::cli
