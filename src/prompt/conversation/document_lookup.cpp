// Citation document lookup: which caller document each (tool call, result)
// index of the prompt stands for.
#include "prompt/conversation/tool_call_numbering.hpp"
#include "prompt/request/value_reader.hpp"

namespace tessil {
namespace {

// A document's id when its "id" is a string; anything else gives "".
std::string document_id(const Json& document) {
  // A document that is not an object, or whose id is missing or not a string, still takes its
  // place in the row, as an empty string.
  if (!document.is_object()) return "";
  const auto it = document.find("id");
  if (it == document.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::string result_document_id(const Content& item) {
  // A document item gives its own id; a multipart item gives the id of its first part, and only if
  // that part holds a document; anything else gives "".
  if (item.type == ContentType::Document && item.document) return document_id(*item.document);
  if (item.type == ContentType::Multipart && item.multipart && !item.multipart->empty()) {
    const Content& first = item.multipart->front();
    if (first.document) return document_id(*first.document);
  }
  return "";
}

}  // namespace

DocumentLookup build_document_lookup(const std::vector<Message>& messages,
                                     const std::vector<Json>& documents) {
  // Rows are indexed by tool-call index, and each row lists one document id per result index. When
  // the request has documents, they are added first and form row 0.
  DocumentLookup rows;
  prompt::ToolCallNumbering numbering(!documents.empty());
  if (!documents.empty()) {
    auto& row = rows.emplace_back();
    for (const auto& d : documents) row.push_back(document_id(d));
  }
  const auto row_for = [&](std::string_view id) -> std::vector<std::string>& {
    const std::uint64_t index = numbering.index_of(id);
    // Grows the table so the index fits. Example: index 3 with one row resizes to four rows, and
    // rows for calls that never get results stay empty.
    if (rows.size() <= index) rows.resize(index + 1);
    return rows[index];
  };
  for (const auto& message : messages) {
    if (message.role == Role::Tool) {
      // Every content item takes one result index, whatever it holds.
      auto& row = row_for(message.tool_call_id.value_or(""));
      for (const auto& item : message.content) row.push_back(result_document_id(item));
    } else {
      // Calls are numbered as they appear, even those without results, so indices follow the same
      // message order as the conversation walk.
      for (const auto& call : message.tool_calls) row_for(call.id);
    }
  }
  return rows;
}

Result<DocumentLookup, TessilError> document_lookup_from_json(const Json& messages,
                                                              const Json& documents) {
  std::vector<Message> read_messages_list;
  // A null messages or documents value counts as an empty list; a read failure is reported as a
  // JSON error with a prefix naming the list.
  if (!messages.is_null()) {
    auto read = read_messages(messages);
    if (!read) return unexpected(TessilError::json("Invalid messages: " + read.error().message));
    read_messages_list = std::move(*read);
  }
  std::vector<Json> read_documents_list;
  if (!documents.is_null()) {
    auto read = read_documents(documents);
    if (!read) return unexpected(TessilError::json("Invalid documents: " + read.error().message));
    read_documents_list = std::move(*read);
  }
  return build_document_lookup(read_messages_list, read_documents_list);
}

}  // namespace tessil
