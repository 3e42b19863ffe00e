// The Liquid backend: the prepared conversation and the format's variables
// as the JSON context the Liquid templates read, rendered with the Liquid
// engine. The only code outside that engine that includes its header.
//
// The context starts as a copy of the caller's additional_template_fields;
// the format's variables are then set over it, so a caller cannot override
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prompt/conversation/prepare.hpp"
#include "prompt/formats/formats.hpp"
#include "prompt/request/request.hpp"
#include "tessil/error.hpp"
#include "tessil/render.hpp"
#include "tessil/result.hpp"

namespace tessil::prompt {

// The whole context. Takes the conversation's texts.
Json liquid_context(const FormatEntry& format, const Request& request, PreparedConversation&& conversation);

// Renders `source` with that context. Engine errors are Liquid.
Result<std::string, TessilError> render_liquid(const FormatEntry& format, const Request& request,
                                               PreparedConversation&& conversation,
                                               std::string_view source);

// The context a render call hands to its Liquid template, from the options:
// the conversation prepared and validated, then the variables above.
Result<Json, TessilError> build_qrn3_context(const RenderQrn3Options& options);
Result<Json, TessilError> build_qrn4_context(const RenderQrn4Options& options);

// [{"name", "definition": {"description", "json_schema"}}]: name and
// description as JSON string bodies, the schema as Python-style JSON. Tools
// are never escaped.
Json prepare_template_tools(const std::vector<Tool>& tools);

// One Python-style JSON text per document, keys and strings escaped.
Json prepare_document_texts(const std::vector<Json>& documents, const SpecialTokenEscaper& escaper);

// The first number in `value` that a template engine holding signed 64-bit
// integers cannot represent (an unsigned integer above INT64_MAX), as text.
std::optional<std::string> find_unrepresentable_number(const Json& value);

}  // namespace tessil::prompt
