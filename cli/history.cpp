// --history: a filter's citation document lookup, read from a render request's messages and documents.
#include "cli.hpp"
#include "tessil/chat.hpp"

namespace tessil::cli {

void apply_history(FilterOptions& options, std::string_view request_json) {
  const auto request = parse_json(request_json, "the history request");
  if (!request.is_object()) throw UsageError("the history request must be a JSON object");
  static const Json kNone = nullptr;
  const Json& messages = request.contains("messages") ? request["messages"] : kNone;
  const Json& documents = request.contains("documents") ? request["documents"] : kNone;
  auto table = document_lookup_from_json(messages, documents);
  if (!table) throw UsageError(table.error().message);
  options.with_document_lookup(std::move(*table));
}

}  // namespace tessil::cli
